/*
 * Checks the lookup order, the parsing and the expansion of desktop entries against real files in
 * a temporary home folder. The fixture points the environment at that folder before each test, so
 * entries installed on the machine cannot affect the result. Most cases go through
 * entryWithExec(), which writes an entry around one Exec line and reads it back.
 */
#include "Platform/Process/DesktopEntry.h"

#include "Platform/Files/Files.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace {

using Arguments = std::vector<std::string>;

class DesktopEntryTest : public ::testing::Test {
protected:
    DesktopEntryTest()
    {
        // With XDG_DATA_HOME unset, the user's folder falls back to .local/share under the
        // temporary HOME.
        environment.set("HOME", home.path()).set("XDG_DATA_HOME", std::nullopt).set("XDG_DATA_DIRS", home / "system");
    }

    void store(const std::string& path, const std::string& contents)
    {
        // A failed assertion leaves only store(), not the test that called it.
        ASSERT_TRUE(Files::createDirectories(path.substr(0, path.rfind('/'))));
        ASSERT_TRUE(Files::atomicReplace(path, contents));
    }

    std::optional<DesktopEntry> entryWithExec(const std::string& exec)
    {
        store(home / "e.desktop", "[Desktop Entry]\nName=Orvo Studio\nIcon=orvo\nExec=" + exec + "\n");
        return DesktopEntry::read(home / "e.desktop");
    }

    // Declared before environment, because the constructor needs its path, and so destroyed after
    // it.
    TemporaryDirectory home;
    ScopedEnvironment environment;
};

TEST_F(DesktopEntryTest, FindsTheUsersEntryBeforeTheSystems)
{
    EXPECT_EQ(DesktopEntry::find("com.stavra.orvo"), std::nullopt);
    store(home / "system/applications/com.stavra.orvo.desktop", "[Desktop Entry]\nExec=/opt/orvo\n");
    EXPECT_EQ(DesktopEntry::find("com.stavra.orvo"), home / "system/applications/com.stavra.orvo.desktop");
    store(home / ".local/share/applications/com.stavra.orvo.desktop", "[Desktop Entry]\nExec=/home/orvo\n");
    EXPECT_EQ(DesktopEntry::find("com.stavra.orvo"), home / ".local/share/applications/com.stavra.orvo.desktop");
}

TEST_F(DesktopEntryTest, SplitsExecAndExpandsFieldCodesWithoutAShell)
{
    struct Case {
        const char* exec;
        Arguments command;
    };
    // In the quoted case four backslashes become two in unescapeValue() and one in splitExec().
    const Case cases[] = {
        {"/opt/Orvo/orvo %U", {"/opt/Orvo/orvo"}},
        {"orvo --flag %f %F %u", {"orvo", "--flag"}},
        {R"("/opt/My Apps/orvo" "a \"quoted\" \\\\ word")", {"/opt/My Apps/orvo", R"(a "quoted" \ word)"}},
        {"orvo %i --name=%c 100%%", {"orvo", "--icon", "orvo", "--name=Orvo Studio", "100%"}},
        {"orvo $(rm -rf ~) ; echo `x`", {"orvo", "$(rm", "-rf", "~)", ";", "echo", "`x`"}},
    };
    for (const auto& [exec, command] : cases) {
        const auto entry = entryWithExec(exec);
        ASSERT_TRUE(entry) << exec;
        EXPECT_EQ(entry->command(), command) << exec;
    }
    EXPECT_EQ(entryWithExec("orvo %k")->command({"--resolve-daemon"}), (Arguments{"orvo", home / "e.desktop", "--resolve-daemon"}));
}

TEST_F(DesktopEntryTest, RefusesEntriesWithoutACommand)
{
    EXPECT_FALSE(entryWithExec("\"/opt/orvo"));
    // Here Exec exists but holds no argument, unlike the next file, whose Exec stands in another
    // group.
    EXPECT_FALSE(entryWithExec(""));
    store(home / "other.desktop", "[Desktop Action New]\nExec=/opt/orvo\n");
    EXPECT_FALSE(DesktopEntry::read(home / "other.desktop"));
    EXPECT_FALSE(DesktopEntry::read(home / "missing.desktop"));
}

} // namespace
