/*
 * Converts the scan mode to and from its settings text and folds the older modes into the current
 * ones. Parsing keeps camera and external as they are; callers apply normalized() themselves.
 */
#include "CatalogCore/DriveHelperAutoScan.h"

std::string_view rawValue(DriveHelperAutoScan mode)
{
    switch (mode) {
    case DriveHelperAutoScan::destination: return "destination";
    case DriveHelperAutoScan::off: return "off";
    case DriveHelperAutoScan::camera: return "camera";
    case DriveHelperAutoScan::external: return "external";
    }
    return "destination";
}

std::optional<DriveHelperAutoScan> driveHelperAutoScan(std::string_view raw)
{
    // A mode missing from this list would be rejected as unknown text.
    for (auto mode : {DriveHelperAutoScan::destination, DriveHelperAutoScan::off, DriveHelperAutoScan::camera,
                      DriveHelperAutoScan::external})
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

DriveHelperAutoScan normalized(DriveHelperAutoScan mode)
{
    return mode == DriveHelperAutoScan::off ? DriveHelperAutoScan::off : DriveHelperAutoScan::destination;
}
