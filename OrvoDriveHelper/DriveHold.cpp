#include "OrvoDriveHelper/DriveHold.h"

#include "CatalogCore/DriveHelperConfig.h"
#include "CatalogCore/DriveHelperStatus.h"
#include "CatalogCore/TransferActivity.h"

namespace DriveHold {

bool heldByTransferOrPause(const std::string& path)
{
    return DriveHelperConfig::load().pauseDuringTransfers
        && (DriveHelperStatus::loadControl().paused || TransferActivity::involves(path));
}

} // namespace DriveHold
