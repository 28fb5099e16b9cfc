/*
 * Keeps a yes or no setting as the presence of a file, so reading it is an existence test and
 * there is no content to parse.
 */
#include "Resolve/ResolveHelperOwnership.h"

#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "Resolve/ResolveCloudLibraryFiles.h"

#include <unistd.h>

namespace ResolveHelperOwnership {

std::string offByUserMarker() { return Paths::join(ResolveCloudLibraryFiles::directory(), "helper-off-by-user"); }

bool isOffByUser() { return Files::itemExists(offByUserMarker()); }

void setOffByUser(bool off)
{
    if (off)
        Files::atomicReplace(offByUserMarker(), "");
    else
        unlink(offByUserMarker().c_str());
}

} // namespace ResolveHelperOwnership
