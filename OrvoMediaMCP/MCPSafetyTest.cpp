#include "OrvoMediaMCP/MCPSafety.h"

#include "OrvoMediaMCP/MCPError.h"
#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "TestSupport/PrivateMountNamespace.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

namespace {

class MCPSafetyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = Paths::resolveLinks(tree.path());
        volumes = base + "/Volumes";
        for (const char* folder : {"Volumes/A/clips", "Volumes/B", "Volumes2", "home/user", "extra1", "extra2"}) {
            ASSERT_TRUE(Files::createDirectories(base + "/" + folder));
        }
        env.set("ORVO_VOLUMES_ROOT", volumes).set("ORVO_MCP_EXTRA_ROOTS", std::nullopt);
    }

    void link(const std::string& target, const std::string& at)
    {
        ASSERT_EQ(symlink(target.c_str(), (base + "/" + at).c_str()), 0) << at;
    }

    std::string refusal(const std::string& given)
    {
        try {
            MCPSafety::resolveAllowed(given);
        } catch (const MCPError& error) {
            EXPECT_EQ(error.kind, MCPError::Kind::refused);
            return error.what();
        }
        ADD_FAILURE() << given << " was accepted";
        return {};
    }

    TemporaryDirectory tree;
    ScopedEnvironment env;
    std::string base;
    std::string volumes;
};

TEST_F(MCPSafetyTest, AcceptsOnlyPathsInsideTheRoots)
{
    link("/", "Volumes/Startup");
    link(base + "/home/user", "Volumes/A/escape");
    link(base + "/home/user/new", "Volumes/A/dangling-out");
    link("clips/new.mov", "Volumes/A/dangling-in");
    link("../B", "Volumes/A/to-b");

    const std::vector<std::pair<std::string, std::string>> accepted = {
        {volumes, volumes},
        {volumes + "/", volumes},
        {volumes + "/A/clips/./x.mov", volumes + "/A/clips/x.mov"},
        {volumes + "/A/not-yet/x.mov", volumes + "/A/not-yet/x.mov"},
        // Links are followed and the tools act on where they lead.
        {volumes + "/A/to-b/y", volumes + "/B/y"},
        {volumes + "/A/dangling-in", volumes + "/A/clips/new.mov"},
    };
    for (const auto& [given, expected] : accepted) {
        EXPECT_EQ(MCPSafety::resolveAllowed(given), expected) << given;
    }
    for (const std::string& given : {base + "/Volumes2/x", base + "/home/user", volumes + "/Startup/etc",
                                    volumes + "/A/escape/secret", volumes + "/A/escape", volumes + "/A/dangling-out",
                                    volumes + "/A/../../home/user", std::string("relative/path")}) {
        SCOPED_TRACE(given);
        EXPECT_EQ(refusal(given), given + " is outside the allowed roots (" + volumes
                                      + " — none). This server only operates on media volumes.");
    }
}

TEST_F(MCPSafetyTest, RefusesALinkChainTooLongToFollow)
{
    // l1 -> l2 -> ... -> l41 -> outside: past the kernel's 40 links the chain cannot be
    // followed here, but a later call on the same text might follow it.
    for (int i = 1; i <= 41; ++i) {
        link(i == 41 ? base + "/home/user" : "l" + std::to_string(i + 1), "Volumes/A/l" + std::to_string(i));
    }
    EXPECT_NE(refusal(volumes + "/A/l1/secret").find("is outside the allowed roots"), std::string::npos);
    EXPECT_NE(refusal(volumes + "/A/l2/secret").find("is outside the allowed roots"), std::string::npos);
}

TEST_F(MCPSafetyTest, ExtraRoots)
{
    env.set("ORVO_MCP_EXTRA_ROOTS", base + "/extra1::" + base + "/missing:" + base + "/extra2");
    EXPECT_EQ(MCPSafety::allowedRoots(), (std::vector<std::string>{volumes, base + "/extra1", base + "/extra2"}));
    EXPECT_EQ(MCPSafety::resolveAllowed(base + "/extra2/x"), base + "/extra2/x");
    const MCPSafety::Sandbox sandbox;
    EXPECT_TRUE(sandbox.locate(base + "/extra1", RootSet::LastLink::keep).isRoot);
    EXPECT_FALSE(sandbox.locate(base + "/extra1/x", RootSet::LastLink::keep).isRoot);

    // A root written with a trailing "/" admits what lies below it, not itself.
    env.set("ORVO_MCP_EXTRA_ROOTS", base + "/extra1/");
    EXPECT_EQ(MCPSafety::resolveAllowed(base + "/extra1/x"), base + "/extra1/x");
    EXPECT_NE(refusal(base + "/extra1").find("outside the allowed roots (" + volumes + ", " + base + "/extra1/ — none)"),
              std::string::npos);
}

TEST_F(MCPSafetyTest, RefusesEverythingWithoutTheVolumesRoot)
{
    env.set("ORVO_VOLUMES_ROOT", base + "/no-such-folder");
    EXPECT_EQ(MCPSafety::allowedRoots(), std::vector<std::string>{});
    EXPECT_EQ(refusal(volumes + "/A"),
              volumes + "/A is outside the allowed roots ( — none). This server only operates on media volumes.");
}

// A folder is on a drive only when the volumes root's entry is a mount point and the
// folder's own descriptor is on that mount: one opened before the drive was mounted over
// it, or one below a mount inside a plain folder, is on this computer's own disk.
TEST_F(MCPSafetyTest, AFolderIsOnADriveOnlyThroughTheMountThere)
{
    if (const auto reason = enterPrivateMountNamespace()) {
        GTEST_SKIP() << *reason;
    }
    const std::string drive = volumes + "/B";
    const std::string nested = volumes + "/A/clips";
    std::error_code error;
    const auto before = FileTree::Folder::open(drive, error);
    ASSERT_EQ(mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=1m"), 0);
    ASSERT_EQ(mount("tmpfs", nested.c_str(), "tmpfs", 0, "size=1m"), 0);
    ASSERT_TRUE(Files::createDirectories(drive + "/clips"));
    const auto table = MountTable::read("/proc/self/mountinfo");
    const auto root = FileTree::Folder::open(volumes, error);
    const auto after = FileTree::Folder::open(drive, error);
    const auto below = FileTree::Folder::open(drive + "/clips", error);
    const auto inPlainFolder = FileTree::Folder::open(nested, error);

    EXPECT_FALSE(MCPSafety::isOnDrive(table, before, "", drive));
    EXPECT_TRUE(MCPSafety::isOnDrive(table, after, "", drive));
    EXPECT_TRUE(MCPSafety::isOnDrive(table, below, "", drive));
    EXPECT_TRUE(MCPSafety::isOnDrive(table, root, "B", drive)) << "the entry is the mount point";
    EXPECT_FALSE(MCPSafety::isOnDrive(table, root, "A", volumes + "/A"));
    EXPECT_FALSE(MCPSafety::isOnDrive(table, inPlainFolder, "", volumes + "/A"));
    umount2(nested.c_str(), MNT_DETACH);
    umount2(drive.c_str(), MNT_DETACH);
}

TEST_F(MCPSafetyTest, RejectsNulCharacters)
{
    const std::string withNul = volumes + "/A/x" + std::string(1, '\0') + "/../../../home";
    try {
        MCPSafety::resolveAllowed(withNul);
        FAIL() << "accepted";
    } catch (const MCPError& error) {
        EXPECT_EQ(error.kind, MCPError::Kind::badArgs);
    }
}

} // namespace
