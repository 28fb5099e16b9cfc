// Who may register the Resolve helper's autostart entry, and the helper-off-by-user
// marker: an empty file in the cloud-library folder whose presence records that the
// user quit the Resolve helper from its panel. The helper sets the marker; the main
// application reads and clears it. Never reports an error.
#pragma once

#include <string>

namespace ResolveHelperOwnership {

// Whether an installed copy of the main application at this path may own the helper's
// registration: an application bundle (".app", or a path inside one, in any case) that
// is no build product (".build", DerivedData), no translocated copy and not on a
// removable drive ("/Volumes/", or under the volumes root).
bool mayOwnRegistration(const std::string& bundlePath);

// <ResolveCloudLibraryFiles::directory()>/helper-off-by-user
std::string offByUserMarker();

// True when anything is at the marker's path.
bool isOffByUser();

// true creates the marker (an empty file), false removes it; failures are ignored.
// A folder of another user is left as it is.
void setOffByUser(bool off);

} // namespace ResolveHelperOwnership
