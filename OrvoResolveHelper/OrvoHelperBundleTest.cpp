/*
 * Checks the search for bundles on made-up paths, since it looks only at names, and checks desktop
 * entries and resources with files created under the test's home folder.
 */
#include "OrvoResolveHelper/OrvoHelperBundle.h"

#include "Platform/Process/Processes.h"
#include "TestSupport/WorkflowFileTest.h"

namespace {

class OrvoHelperBundleTest : public WorkflowFileTest {
protected:
    // Points the system-wide data folders into the test's home, so that an entry installed on the
    // machine cannot be found.
    OrvoHelperBundleTest() { environment.set("XDG_DATA_DIRS", home / "system"); }
};

TEST_F(OrvoHelperBundleTest, FindsTheOutermostBundleAroundTheHelper)
{
    // With several nested bundles the outermost wins, so Inner.app is passed over. The last path
    // has a folder named only ".app", which does not count as a bundle.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/Applications/Main.app/Contents/Library/LoginItems/Helper.app/Contents/MacOS/Helper", "/Applications/Main.app"},
        // A bare program inside the main bundle belongs to that bundle: it is no helper bundle of its own.
        {"/opt/Main.app/Contents/MacOS/OrvoResolveHelper", std::nullopt},
        {"/A/Outer.app/Inner.app/Contents/Library/Helper.app/Contents/MacOS/Helper", "/A/Outer.app"},
        {"/Applications/Helper.app/Contents/MacOS/Helper", std::nullopt},
        {"/usr/lib/orvo/OrvoResolveHelper", std::nullopt},
        {"/opt/.app/OrvoResolveHelper", std::nullopt},
    };
    for (const auto& [own, expected] : cases) {
        EXPECT_EQ(OrvoHelperBundle::enclosingApplication(own), expected) << own;
    }
}

TEST_F(OrvoHelperBundleTest, StartsABundleByItsProgramElseTheDesktopEntry)
{
    // The program is derived from the bundle's name, so nothing has to exist at this path.
    const auto bundled = OrvoHelperBundle::locate("/opt/Orvo.app/Contents/Library/Helper.app/Contents/MacOS/Helper");
    ASSERT_TRUE(bundled);
    EXPECT_EQ(bundled->location, "/opt/Orvo.app");
    EXPECT_EQ(bundled->command, std::vector<std::string>{"/opt/Orvo.app/Contents/MacOS/Orvo"});

    // There is no bundle and no entry yet; the same path gives a result once the entry is stored.
    EXPECT_FALSE(OrvoHelperBundle::locate("/usr/lib/orvo/OrvoResolveHelper"));
    const std::string entry = home / ".local/share/applications/com.stavra.orvo.desktop";
    store(entry, "[Desktop Entry]\nType=Application\nName=Orvo\nExec=sleep --orvo %U\n");
    const auto registered = OrvoHelperBundle::locate("/usr/lib/orvo/OrvoResolveHelper");
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->location, entry);
    // The %U field code is a placeholder for URLs and does not become an argument.
    EXPECT_EQ(registered->command, (std::vector<std::string>{"sleep", "--orvo"}));
    // The command keeps the bare name from the entry, while the executable is the full path found
    // for it.
    EXPECT_EQ(registered->executable, Processes::resolveExecutable("sleep"));
}

TEST_F(OrvoHelperBundleTest, TakesResourcesFromTheMainBundleElseTheHelpersOwn)
{
    ASSERT_TRUE(Files::createDirectories(home / "Orvo.app/Contents/Resources"));
    const OrvoApplication bundle{home / "Orvo.app", {}, {}};
    const OrvoApplication desktop{home / "orvo.desktop", {}, {}};
    EXPECT_EQ(OrvoHelperBundle::resourcesFolder(bundle, "/usr/lib/orvo/helper"), home / "Orvo.app/Contents/Resources");
    // The location is not named *.app, so the helper's own folder is used.
    EXPECT_EQ(OrvoHelperBundle::resourcesFolder(desktop, "/usr/lib/orvo/helper"), "/usr/lib/orvo");
    EXPECT_EQ(OrvoHelperBundle::resourcesFolder(std::nullopt, "/x/Helper.app/Contents/MacOS/Helper"),
              "/x/Helper.app/Contents/Resources");
    // A bundle that is not there cannot give resources.
    const OrvoApplication gone{home / "Gone.app", {}, {}};
    EXPECT_EQ(OrvoHelperBundle::resourcesFolder(gone, "/usr/lib/orvo/helper"), "/usr/lib/orvo");
}

} // namespace
