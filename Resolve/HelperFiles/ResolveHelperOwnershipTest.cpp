/*
 * Runs a table of paths through mayOwnRegistration, with the volumes root set to a known folder so
 * that the results do not depend on the machine.
 */
#include "Resolve/HelperFiles/ResolveHelperOwnership.h"

#include "TestSupport/ScopedEnvironment.h"

#include <gtest/gtest.h>

namespace {

TEST(ResolveHelperOwnership, OnlyAnInstalledApplicationBundleMayOwnTheRegistration)
{
    ScopedEnvironment environment;
    // Needed for the "/run/media/editor/Disk/Orvo.app" case: that path contains none of the
    // built-in excluded pieces, so only the volumes root can reject it.
    environment.set("ORVO_VOLUMES_ROOT", "/run/media/editor");
    const std::pair<const char*, bool> cases[] = {
        {"/Applications/Editor.app", true},
        {"/Applications/Editor.APP/Contents/MacOS/Editor", true},
        {"/opt/Orvo.app", true},
        {"/Applications/Editor", false},
        {"/opt/orvo/orvo", false},
        {"/Users/u/Builds/DerivedData/x/Debug/Editor.app", false},
        {"/Volumes/Disk/Editor.app", false},
        {"/run/media/editor/Disk/Orvo.app", false},
        {"/private/var/folders/x/AppTranslocation/1/d/Editor.app", false},
        {"/src/.build/release/Editor.app", false},
    };
    for (const auto& [path, mayOwn] : cases) {
        EXPECT_EQ(ResolveHelperOwnership::mayOwnRegistration(path), mayOwn) << path;
    }
}

} // namespace
