#include "Resolve/ProjectRules/FusionTemplateSync.h"

#include "Platform/Files/Files.h"
#include "Platform/Files/JsonFile.h"
#include "Platform/Formats/Text.h"
#include "Platform/Process/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <linux/capability.h>
#include <map>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace {

using Names = std::vector<std::string>;
using FusionTemplateSync::Report;

std::string sha256sumOf(const std::string& bytes)
{
    const auto result = Subprocess::run({"sha256sum"}, bytes);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result.out.substr(0, 64);
}

std::string sha256sumOfFile(const std::string& path)
{
    const auto result = Subprocess::run({"sha256sum", path});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result.out.substr(0, 64);
}

// Runs the check where file modes hold. Root reads any file whatever its mode, so as
// root the check runs in a child process without the capabilities that allow that.
bool withFileModesEnforced(const std::function<bool()>& check)
{
    if (geteuid() != 0) return check();
    const pid_t child = fork();
    if (child == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        bool dropped = syscall(SYS_capget, &header, data) == 0;
        for (const unsigned capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            data[capability / 32].effective &= ~(1u << (capability % 32));
        dropped = dropped && syscall(SYS_capset, &header, data) == 0;
        _exit(dropped && check() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class FusionTemplateSyncTest : public ::testing::Test {
protected:
    std::string bundle() const { return dir / "bundle"; }
    std::string dest() const { return dir / "Resolve/Fusion/Templates/Edit/Titles/Stavra"; }
    std::string manifestPath() const { return dir / "state/fusion-templates.json"; }
    std::string shipped(const std::string& name) const { return bundle() + "/" + name; }
    std::string installed(const std::string& name) const { return dest() + "/" + name; }

    void SetUp() override { ASSERT_TRUE(Files::createDirectories(bundle())); }

    static void write(const std::string& path, const std::string& bytes)
    {
        ASSERT_TRUE(Files::createDirectories(path.substr(0, path.rfind('/'))));
        ASSERT_TRUE(Files::atomicReplace(path, bytes)) << path;
    }
    static std::string read(const std::string& path)
    {
        std::string bytes;
        EXPECT_TRUE(Files::readAll(path, bytes)) << path;
        return bytes;
    }

    Report sync() const { return FusionTemplateSync::sync(bundle(), dest(), manifestPath()); }

    std::map<std::string, std::string> manifest() const
    {
        const auto object = JsonFile::readObject(manifestPath());
        EXPECT_TRUE(object) << "no manifest";
        return object ? object->get<std::map<std::string, std::string>>() : std::map<std::string, std::string>{};
    }

    // The manifest names exactly these templates, each with the digest sha256sum gives
    // for the installed file.
    void expectManifestMatchesInstalled(const Names& names) const
    {
        const auto entries = manifest();
        Names keys;
        for (const auto& [name, digest] : entries) {
            keys.push_back(name);
            EXPECT_EQ(digest, sha256sumOfFile(installed(name))) << name;
        }
        EXPECT_EQ(keys, names);
    }

    TemporaryDirectory dir;
};

TEST_F(FusionTemplateSyncTest, Folders)
{
    EXPECT_EQ(FusionTemplateSync::resolveSupportDir("/home/ed"), "/home/ed/.local/share/DaVinciResolve");
    EXPECT_EQ(FusionTemplateSync::titlesDir("/home/ed"),
              "/home/ed/.local/share/DaVinciResolve/Fusion/Templates/Edit/Titles/Stavra");
}

TEST_F(FusionTemplateSyncTest, InstallsUpdatesKeepsUserEditsAndRemovesWhatIsNoLongerShipped)
{
    write(shipped("Lower Third.setting"), "lower third v1");
    write(shipped("Banner.setting"), "banner v1");
    write(shipped(".Hidden.setting"), "hidden v1");
    write(shipped("Notes.txt"), "not a template");
    write(shipped("Title.SETTING"), "wrong letter case");

    // First run into a folder that does not exist yet.
    EXPECT_EQ(sync(), (Report{.installed = {".Hidden.setting", "Banner.setting", "Lower Third.setting"}}));
    EXPECT_EQ(read(installed("Banner.setting")), "banner v1");
    EXPECT_FALSE(Files::itemExists(installed("Notes.txt")));
    EXPECT_FALSE(Files::itemExists(installed("Title.SETTING")));
    expectManifestMatchesInstalled({".Hidden.setting", "Banner.setting", "Lower Third.setting"});
    const std::string firstManifest = read(manifestPath());

    // Nothing changed: all unchanged, the manifest rewritten with the same content.
    EXPECT_EQ(sync(), (Report{.unchanged = {".Hidden.setting", "Banner.setting", "Lower Third.setting"}}));
    EXPECT_EQ(read(manifestPath()), firstManifest);

    // New versions of two templates: the untouched one is updated, the one the user
    // edited keeps the user's bytes and its old manifest entry. A template the user made
    // before the product shipped one of that name is left alone too.
    write(shipped("Lower Third.setting"), "lower third v2");
    write(shipped("Banner.setting"), "banner v2");
    write(installed("Banner.setting"), "the user's banner");
    write(shipped("Credits.setting"), "credits v1");
    write(installed("Credits.setting"), "the user's own credits");
    EXPECT_EQ(sync(), (Report{.updated = {"Lower Third.setting"},
                              .unchanged = {".Hidden.setting"},
                              .skipped = {"Banner.setting", "Credits.setting"}}));
    EXPECT_EQ(read(installed("Lower Third.setting")), "lower third v2");
    EXPECT_EQ(read(installed("Banner.setting")), "the user's banner");
    EXPECT_EQ(read(installed("Credits.setting")), "the user's own credits");
    auto entries = manifest();
    EXPECT_EQ(entries["Banner.setting"], sha256sumOf("banner v1"));
    EXPECT_EQ(entries["Lower Third.setting"], sha256sumOfFile(installed("Lower Third.setting")));
    EXPECT_FALSE(entries.contains("Credits.setting"));

    // No longer shipped: the untouched template goes, the edited one stays but leaves
    // the manifest.
    ASSERT_EQ(unlink(shipped("Lower Third.setting").c_str()), 0);
    ASSERT_EQ(unlink(shipped("Banner.setting").c_str()), 0);
    EXPECT_EQ(sync(), (Report{.removed = {"Lower Third.setting"},
                              .unchanged = {".Hidden.setting"},
                              .skipped = {"Credits.setting"}}));
    EXPECT_FALSE(Files::itemExists(installed("Lower Third.setting")));
    EXPECT_EQ(read(installed("Banner.setting")), "the user's banner");
    expectManifestMatchesInstalled({".Hidden.setting"});
}

// A file name is any bytes: a template whose name is not UTF-8 is updated and removed
// like any other, and the manifest stays a JSON object of UTF-8 texts.
TEST_F(FusionTemplateSyncTest, TemplatesWhoseNamesAreNotUTF8AreUpdatedAndRemoved)
{
    struct Case {
        const char* what;
        std::string name;
        std::string key; // as the manifest holds it
    };
    const Case cases[] = {
        {"a Latin-1 letter", "Caf\xE9.setting", "bytes/Caf\u00E9.setting"},
        {"a stray byte", "Title \xFF.setting", "bytes/Title \u00FF.setting"},
        {"a cut UTF-8 sequence", "Lower \xE2\x80.setting", "bytes/Lower \u00E2\u0080.setting"},
        {"a UTF-8 name that needs no other key", "Caf\u00E9.setting", "Caf\u00E9.setting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(shipped(c.name), "version 1");
        EXPECT_EQ(sync(), (Report{.installed = {c.name}}));
        const std::string text = read(manifestPath());
        EXPECT_TRUE(Text::isValidUTF8(text)) << text;
        EXPECT_EQ(manifest(), (std::map<std::string, std::string>{{c.key, sha256sumOf("version 1")}}));

        write(shipped(c.name), "version 2");
        EXPECT_EQ(sync(), (Report{.updated = {c.name}}));
        EXPECT_EQ(read(installed(c.name)), "version 2");

        write(installed(c.name), "the user's own");
        write(shipped(c.name), "version 3");
        EXPECT_EQ(sync(), (Report{.skipped = {c.name}}));
        write(installed(c.name), "version 2");

        ASSERT_EQ(unlink(shipped(c.name).c_str()), 0);
        EXPECT_EQ(sync(), (Report{.removed = {c.name}}));
        EXPECT_FALSE(Files::itemExists(installed(c.name)));
        EXPECT_TRUE(manifest().empty());
    }
    // Such a key never stands for a UTF-8 name: the user's own "Café" is not taken for
    // the product's, and keys that name no file outside UTF-8 name nothing.
    const std::string userHash = sha256sumOf("the user's own");
    write(manifestPath(), "{\"bytes/Caf\\u00e9.setting\": \"" + userHash + "\", \"bytes/x\\u0100.setting\": \"" + userHash
                              + "\", \"bytes/../x.setting\": \"" + userHash + "\"}");
    write(shipped("Caf\u00E9.setting"), "version 1");
    write(installed("Caf\u00E9.setting"), "the user's own");
    EXPECT_EQ(sync(), (Report{.skipped = {"Caf\u00E9.setting"}}));
    EXPECT_TRUE(manifest().empty());
}

TEST_F(FusionTemplateSyncTest, AManifestThatIsNotAnObjectOfStringsCountsAsEmpty)
{
    write(shipped("A.setting"), "a v2");
    write(installed("A.setting"), "a v1");
    for (const std::string& text : {std::string("{\"A.setting\": \"") + sha256sumOf("a v1") + "\", \"B.setting\": 3}",
                                    std::string("not json"), std::string("[]")}) {
        write(manifestPath(), text);
        EXPECT_EQ(sync(), (Report{.skipped = {"A.setting"}})) << text;
        EXPECT_EQ(read(installed("A.setting")), "a v1");
    }
    // The same entry in a good manifest lets the update through.
    write(manifestPath(), "{\"A.setting\": \"" + sha256sumOf("a v1") + "\"}");
    EXPECT_EQ(sync(), (Report{.updated = {"A.setting"}}));
    expectManifestMatchesInstalled({"A.setting"});
}

TEST_F(FusionTemplateSyncTest, HostileManifestNamesNeverReachOutsideTheTemplatesFolder)
{
    // Files the product never wrote, each named by a manifest entry that holds its digest,
    // so a sync that took the names as paths would delete them as no longer shipped.
    const std::string outside = dir / "Resolve/Fusion/Templates/Edit/Titles/outside.setting";
    write(outside, "outside");
    write(installed("sub/inner.setting"), "inner");
    write(installed("notes.txt"), "notes");
    write(installed("Old.setting"), "old");
    const std::string hash = sha256sumOf("outside");
    nlohmann::json hostile = {
        {"../outside.setting", hash},
        {outside, hash},
        {"sub/inner.setting", sha256sumOf("inner")},
        {"notes.txt", sha256sumOf("notes")},
        {".", hash},
        {"..", hash},
        {std::string("Old.setting\0x", 13), sha256sumOf("old")},
        {"Old.setting", sha256sumOf("old")},
    };
    write(manifestPath(), hostile.dump());

    EXPECT_EQ(sync(), (Report{.removed = {"Old.setting"}}));
    EXPECT_EQ(read(outside), "outside");
    EXPECT_EQ(read(installed("sub/inner.setting")), "inner");
    EXPECT_EQ(read(installed("notes.txt")), "notes");
    EXPECT_FALSE(Files::itemExists(installed("Old.setting")));
    EXPECT_TRUE(manifest().empty());
}

TEST_F(FusionTemplateSyncTest, DestinationsThatAreNotReadableFilesAreLeftAlone)
{
    const std::string outside = dir / "outside.setting";
    write(outside, "outside");
    write(shipped("Folder.setting"), "folder v2");
    write(shipped("Link.setting"), "link v2");
    write(shipped("Pipe.setting"), "pipe v2");
    write(shipped("Locked.setting"), "locked v2");
    ASSERT_TRUE(Files::createDirectories(installed("Folder.setting")));
    ASSERT_EQ(symlink(outside.c_str(), installed("Link.setting").c_str()), 0);
    ASSERT_EQ(mkfifo(installed("Pipe.setting").c_str(), 0644), 0);
    write(installed("Locked.setting"), "locked v1");
    // Not shipped any more, and not plain files: kept, and out of the manifest.
    ASSERT_TRUE(Files::createDirectories(installed("Gone folder.setting")));
    ASSERT_EQ(symlink(outside.c_str(), installed("Gone link.setting").c_str()), 0);
    // Each entry holds the digest of what sits there, as if the product had written it.
    const std::string hash = sha256sumOf("outside");
    const nlohmann::json entries = {
        {"Folder.setting", hash},      {"Link.setting", hash},      {"Pipe.setting", hash},
        {"Locked.setting", sha256sumOf("locked v1")}, {"Gone folder.setting", hash}, {"Gone link.setting", hash},
    };
    write(manifestPath(), entries.dump());
    ASSERT_EQ(chmod(installed("Locked.setting").c_str(), 0), 0);

    const Report expected{.skipped = {"Folder.setting", "Link.setting", "Locked.setting", "Pipe.setting"}};
    EXPECT_TRUE(withFileModesEnforced([&] {
        try {
            if (sync() == expected) return true;
            std::cerr << "the sync did not skip exactly the four entries\n";
        } catch (const std::exception& error) {
            std::cerr << "sync failed: " << error.what() << "\n";
        }
        return false;
    }));

    EXPECT_TRUE(Files::isDirectory(installed("Folder.setting")));
    EXPECT_TRUE(Files::isDirectory(installed("Gone folder.setting")));
    struct stat status;
    for (const char* name : {"Link.setting", "Gone link.setting"}) {
        ASSERT_EQ(lstat(installed(name).c_str(), &status), 0);
        EXPECT_TRUE(S_ISLNK(status.st_mode)) << name;
    }
    ASSERT_EQ(lstat(installed("Pipe.setting").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(read(outside), "outside");

    auto after = manifest();
    EXPECT_FALSE(after.contains("Gone folder.setting") || after.contains("Gone link.setting"));
    for (const char* name : {"Folder.setting", "Link.setting", "Pipe.setting"}) EXPECT_EQ(after[name], hash) << name;
    EXPECT_EQ(after["Locked.setting"], sha256sumOf("locked v1"));
    ASSERT_EQ(chmod(installed("Locked.setting").c_str(), 0644), 0);
    EXPECT_EQ(read(installed("Locked.setting")), "locked v1");
}

TEST_F(FusionTemplateSyncTest, FailuresStopTheSyncAndLeaveTheManifestUnwritten)
{
    write(shipped("A.setting"), "a");
    write(dir / "plain-file", "x");

    EXPECT_THROW(FusionTemplateSync::sync(dir / "no-bundle", dest(), manifestPath()), std::system_error);
    EXPECT_THROW(FusionTemplateSync::sync(bundle(), dir / "plain-file/dest", manifestPath()), std::system_error);
    EXPECT_FALSE(Files::itemExists(manifestPath()));

    // A shipped template that cannot be read.
    ASSERT_TRUE(Files::createDirectories(shipped("B.setting")));
    EXPECT_THROW(sync(), std::system_error);
    EXPECT_FALSE(Files::itemExists(manifestPath()));
    ASSERT_EQ(rmdir(shipped("B.setting").c_str()), 0);

    // The manifest cannot be written: the template is already in place and a later
    // sync finds it unchanged.
    EXPECT_THROW(FusionTemplateSync::sync(bundle(), dest(), dir / "plain-file/manifest.json"), std::system_error);
    EXPECT_EQ(read(installed("A.setting")), "a");
    EXPECT_EQ(sync(), (Report{.unchanged = {"A.setting"}}));
    expectManifestMatchesInstalled({"A.setting"});
}

} // namespace
