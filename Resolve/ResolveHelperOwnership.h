// The helper-off-by-user marker: an empty file in the cloud-library folder whose
// presence records that the user quit the Resolve helper from its panel. The helper
// sets it; the main application reads and clears it. Never reports an error.
#pragma once

#include <string>

namespace ResolveHelperOwnership {

// <ResolveCloudLibraryFiles::directory()>/helper-off-by-user
std::string offByUserMarker();

// True when anything is at the marker's path.
bool isOffByUser();

// true creates the marker (an empty file), false removes it; failures are ignored.
void setOffByUser(bool off);

} // namespace ResolveHelperOwnership
