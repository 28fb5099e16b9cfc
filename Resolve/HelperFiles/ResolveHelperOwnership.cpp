/*
 * Decides from the path text alone whether a copy of the application may own the registration, and
 * records the user's choice through the existence of a marker file.
 */
#include "Resolve/HelperFiles/ResolveHelperOwnership.h"

#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Formats/Text.h"
#include "Resolve/CloudLibrary/ResolveCloudLibraryFiles.h"

#include <unistd.h>

namespace ResolveHelperOwnership {

bool mayOwnRegistration(const std::string& bundlePath)
{
    // Matching runs on this lowered copy, so the excluded pieces must be written in lower case.
    const std::string path = Text::lowercased(bundlePath);
    if (!path.ends_with(".app") && path.find(".app/") == std::string::npos) return false;
    for (const char* excluded : {"/.build/", "/deriveddata/", "/apptranslocation/", "/volumes/"}) {
        if (path.find(excluded) != std::string::npos) return false;
    }
    // The volumes root is compared with the path as given, because lowering only one side would
    // break the match.
    return !Paths::isAtOrBelow(bundlePath, Paths::volumesRoot());
}

std::string offByUserMarker() { return Paths::join(ResolveCloudLibraryFiles::directory(), "helper-off-by-user"); }

bool isOffByUser() { return Files::itemExists(offByUserMarker()); }

void setOffByUser(bool off)
{
    // A folder of another user is left as it is.
    if (ResolveCloudLibraryFiles::belongsToAnotherUser()) return;
    if (off)
        Files::atomicReplace(offByUserMarker(), "");
    else
        unlink(offByUserMarker().c_str());
}

} // namespace ResolveHelperOwnership
