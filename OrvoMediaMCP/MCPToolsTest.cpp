#include "OrvoMediaMCP/MCPTools.h"

#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogWrites.h"
#include "CatalogCore/TransferActivity.h"
#include "OrvoMediaMCP/MCPAudit.h"
#include "OrvoMediaMCP/MCPError.h"
#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Formats/Iso8601.h"
#include "Platform/Formats/Text.h"
#include "Support/StavraSupportPaths.h"
#include "TestSupport/ExfatMount.h"
#include "TestSupport/PrivateMountNamespace.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <thread>
#include <map>
#include <tuple>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

using nlohmann::json;

namespace {

// Each test runs in a process of its own, so the shared catalog and the Trash (which
// read HOME once) belong to the test's own home folder.
class MCPToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = Paths::resolveLinks(tree.path());
        volumes = base + "/Volumes";
        env.set("HOME", base + "/home").set("XDG_DATA_HOME", std::nullopt).set("ORVO_VOLUMES_ROOT", volumes)
            .set("ORVO_MCP_EXTRA_ROOTS", std::nullopt);
        for (const char* folder : {"home", "Volumes/A/clips", "Volumes/A/dest", "Volumes/B", "outside"}) {
            ASSERT_TRUE(Files::createDirectories(base + "/" + folder));
        }
    }

    void TearDown() override
    {
        for (auto point = mounted.rbegin(); point != mounted.rend(); ++point) {
            umount2(point->c_str(), MNT_DETACH);
        }
    }

    // The tools write only onto drives, so A and B become drives: tmpfs file systems
    // mounted in the volumes root, in a mount namespace of the test's own. Nothing when
    // they are mounted, else why they cannot be (a reason to skip).
    std::optional<std::string> mountDrives()
    {
        if (const auto reason = enterPrivateMountNamespace()) {
            return reason;
        }
        for (const char* name : {"A", "B"}) {
            if (const auto reason = mountTmpfs(at(name))) {
                return reason;
            }
        }
        for (const char* folder : {"A/clips", "A/dest"}) {
            if (!Files::createDirectories(at(folder))) {
                return "cannot create " + at(folder);
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> mountTmpfs(const std::string& point)
    {
        if (!Files::createDirectories(point) || mount("tmpfs", point.c_str(), "tmpfs", 0, "size=16m") != 0) {
            return "cannot mount a tmpfs at " + point;
        }
        mounted.push_back(point);
        return std::nullopt;
    }

    std::string at(const std::string& relative) const { return volumes + "/" + relative; }

    void file(const std::string& path, const std::string& contents = "frames")
    {
        ASSERT_TRUE(Files::createDirectories(Paths::parent(path)));
        ASSERT_TRUE(Files::atomicReplace(path, contents));
    }

    static json call(const std::string& name, const json& arguments)
    {
        for (const auto& tool : MCPTools::all()) {
            if (tool.name == name) {
                return tool.handler(arguments);
            }
        }
        throw std::logic_error("no tool " + name);
    }

    // The message of the MCPError the call throws, checking its kind.
    static std::string refusal(const std::string& name, const json& arguments, MCPError::Kind kind)
    {
        try {
            call(name, arguments);
        } catch (const MCPError& error) {
            EXPECT_EQ(error.kind, kind) << error.what();
            return error.what();
        }
        ADD_FAILURE() << name << " " << arguments.dump() << " did not fail";
        return {};
    }

    TemporaryDirectory tree;
    ScopedEnvironment env;
    std::string base;
    std::string volumes;
    std::vector<std::string> mounted;
};


TEST_F(MCPToolsTest, TableListsTwelveToolsInOrder)
{
    std::vector<std::string> names;
    for (const auto& tool : MCPTools::all()) {
        names.push_back(tool.name);
        EXPECT_EQ(tool.inputSchema["type"], "object");
        EXPECT_TRUE(tool.inputSchema["properties"].is_object());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"volumes", "browse", "catalog_search", "catalog_drives", "duplicates",
                                               "transfer_state", "moves_audit", "fs_rename", "fs_mkdir", "fs_move",
                                               "fs_trash", "fs_undo"}));
    const auto move = MCPTools::all()[9];
    EXPECT_EQ(move.inputSchema["properties"]["sources"],
              (json{{"type", "array"},
                    {"items", {{"type", "string"}}},
                    {"description", "Absolute source paths under " + volumes + " (max 500)."}}));
    EXPECT_EQ(move.inputSchema["properties"]["dryRun"],
              (json{{"type", "boolean"}, {"description", "Preview only (default true). Pass false to execute."}}));
}

// The texts a model reads name the places of this machine: the volumes root in use, every
// extra root and the Trash; the rest stays word for word.
TEST_F(MCPToolsTest, DescriptionsNameTheVolumesRootInUse)
{
    env.set("ORVO_VOLUMES_ROOT", "/media/alex");
    std::map<std::string, MCPTools::Definition> tools;
    for (auto& tool : MCPTools::all()) {
        const std::string text = tool.description + tool.inputSchema.dump();
        EXPECT_EQ(text.find("/Volumes"), std::string::npos) << text;
        EXPECT_EQ(text.find("macOS"), std::string::npos) << text;
        tools.emplace(tool.name, std::move(tool));
    }
    EXPECT_EQ(tools["volumes"].description,
              "List mounted media volumes (/media/alex): name, path, capacity. Start here to discover drives.");
    EXPECT_EQ(tools["fs_trash"].description,
              "Move files/folders to the Trash (recoverable, keeps Put Back). This is the only delete this server "
              "offers.");
    const std::vector<std::tuple<std::string, std::string, std::string>> properties = {
        {"browse", "dir", "Absolute directory path under /media/alex."},
        {"duplicates", "path", "Absolute file path under /media/alex."},
        {"fs_rename", "path", "Absolute path under /media/alex."},
        {"fs_mkdir", "dir", "Absolute directory path under /media/alex."},
        {"fs_move", "sources", "Absolute source paths under /media/alex (max 500)."},
        {"fs_move", "destDir", "Absolute destination directory under /media/alex."},
        {"fs_trash", "paths", "Absolute paths under /media/alex."},
    };
    for (const auto& [tool, property, description] : properties) {
        EXPECT_EQ(tools[tool].inputSchema["properties"][property]["description"], description) << tool << " " << property;
    }

    // Each extra root that exists is named too, in its order.
    const std::string outside = base + "/outside";
    const std::string home = base + "/home";
    for (const auto& [extra, named] : std::vector<std::pair<std::string, std::string>>{
             {outside, "/media/alex or " + outside},
             {":" + home + "::" + base + "/missing:" + outside, "/media/alex, " + home + " or " + outside}}) {
        env.set("ORVO_MCP_EXTRA_ROOTS", extra);
        for (const auto& tool : MCPTools::all()) {
            if (tool.name == "fs_move") {
                EXPECT_EQ(tool.inputSchema["properties"]["sources"]["description"],
                          "Absolute source paths under " + named + " (max 500).");
                EXPECT_EQ(tool.inputSchema["properties"]["destDir"]["description"],
                          "Absolute destination directory under " + named + ".");
            }
            if (tool.name == "fs_trash") {
                EXPECT_EQ(tool.inputSchema["properties"]["paths"]["description"], "Absolute paths under " + named + ".");
            }
            if (tool.name == "browse") {
                EXPECT_EQ(tool.inputSchema["properties"]["dir"]["description"],
                          "Absolute directory path under " + named + ".");
            }
        }
    }
}

TEST_F(MCPToolsTest, ArgumentRules)
{
    for (const auto& [arguments, dryRun] : std::vector<std::pair<json, bool>>{
             {json::object(), true}, {{{"dryRun", true}}, true}, {{{"dryRun", "false"}}, true},
             {{{"dryRun", 0}}, true}, {{{"dryRun", false}}, false}}) {
        EXPECT_EQ(MCPTools::isDryRun(arguments), dryRun) << arguments.dump();
    }
    EXPECT_EQ(MCPTools::integer({{"limit", 0}}, "limit", 200, 1, 500), 1);
    EXPECT_EQ(MCPTools::integer({{"limit", 10000}}, "limit", 200, 1, 500), 500);
    EXPECT_EQ(MCPTools::integer({{"limit", 20.0}}, "limit", 200, 1, 500), 20);
    EXPECT_EQ(MCPTools::integer({{"limit", 20.5}}, "limit", 200, 1, 500), 200);
    EXPECT_EQ(MCPTools::integer({{"limit", "7"}}, "limit", 200, 1, 500), 200);
    // Whole numbers beyond the 64-bit range clamp like any other.
    for (const auto& [text, clamped] : std::vector<std::pair<std::string, int64_t>>{
             {"1e30", 500}, {"-1e30", 1}, {"18446744073709551615", 500}, {"1e308", 500}, {"-9.3e18", 1},
             {"1.5e30", 500}}) {
        EXPECT_EQ(MCPTools::integer({{"limit", json::parse(text)}}, "limit", 200, 1, 500), clamped) << text;
    }
    EXPECT_EQ(MCPTools::optString({{"driveId", "  "}}, "driveId"), std::nullopt);
    EXPECT_EQ(MCPTools::optString({{"driveId", " d1\n"}}, "driveId"), "d1");
}

// A required argument that is missing is named; a failure of the system names the
// operation and the path.
TEST_F(MCPToolsTest, MissingArgumentsAndSystemErrorsSayWhat)
{
    if (const auto reason = mountDrives()) GTEST_SKIP() << *reason;
    const std::vector<std::tuple<std::string, json, std::string>> cases = {
        {"browse", json::object(), "dir"},
        {"duplicates", {{"path", 7}}, "path"},
        {"fs_rename", json::object(), "path"},
        {"fs_rename", {{"path", "  "}, {"newName", "x"}}, "path"},
        {"fs_mkdir", {{"dryRun", false}}, "dir"},
        {"fs_move", {{"sources", {at("A/clips")}}}, "destDir"},
        {"fs_undo", json::object(), "moveId"},
    };
    for (const auto& [tool, arguments, name] : cases) {
        EXPECT_EQ(refusal(tool, arguments, MCPError::Kind::badArgs), "Missing argument: " + name + ".")
            << tool << " " << arguments.dump();
    }

    file(at("A/clips/blocker"));
    try {
        call("fs_mkdir", {{"dir", at("A/clips/blocker/sub")}, {"dryRun", false}});
        ADD_FAILURE() << "a folder was made below a file";
    } catch (const MCPError& error) {
        ADD_FAILURE() << error.what();
    } catch (const std::exception& error) {
        // The message names the operation and the path where it failed: the file in the way.
        EXPECT_EQ(std::string(error.what()), "Cannot create the folder " + at("A/clips/blocker") + ": Not a directory");
    }
}

TEST_F(MCPToolsTest, VolumesAndBrowse)
{
    if (const auto reason = mountDrives()) GTEST_SKIP() << *reason;
    // Beside the drives A and B: a hidden drive, a folder that is no mount point, a link
    // to a drive and a file. Only the drives are volumes, each with its own capacity.
    ASSERT_EQ(mountTmpfs(at(".timemachine")), std::nullopt);
    ASSERT_TRUE(Files::createDirectories(at("Leftover")));
    ASSERT_EQ(symlink("A", at("Alias").c_str()), 0);
    file(at("stray-file"));
    const json listed = call("volumes", json::object());
    ASSERT_EQ(listed["volumes"].size(), 2u) << listed.dump();
    EXPECT_EQ(listed["volumes"][0]["name"], "A");
    EXPECT_EQ(listed["volumes"][0]["path"], at("A"));
    EXPECT_EQ(listed["volumes"][0]["totalBytes"], 16u << 20);
    EXPECT_EQ(listed["volumes"][1]["path"], at("B"));

    // An ejected drive leaves its folder behind, which is no volume either.
    ASSERT_EQ(umount2(at("A").c_str(), 0), 0);
    mounted.erase(mounted.begin());
    EXPECT_EQ(call("volumes", json::object())["volumes"].size(), 1u);

    for (const char* name : {"b", "B-folder", "a", "Zeta", ".hidden"}) {
        file(at(std::string("B/") + name));
    }
    ASSERT_TRUE(Files::createDirectories(at("B/b-dir")));
    const json page = call("browse", {{"dir", " " + at("B") + "/. "}, {"limit", 0}});
    EXPECT_EQ(page["total"], 6);
    ASSERT_EQ(page["entries"].size(), 1u);
    EXPECT_EQ(page["entries"][0]["name"], "b-dir");
    EXPECT_EQ(page["entries"][0]["size"], nullptr);

    std::vector<std::string> order;
    const json all = call("browse", {{"dir", at("B")}, {"limit", 10000}, {"offset", -5}});
    for (const auto& entry : all["entries"]) {
        order.push_back(entry["name"]);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"b-dir", ".hidden", "B-folder", "Zeta", "a", "b"}));
    EXPECT_EQ(call("browse", {{"dir", at("B")}, {"offset", 99}}), (json{{"total", 6}, {"entries", json::array()}}));
    EXPECT_EQ(call("browse", {{"dir", at("B")}, {"offset", 1e30}}), (json{{"total", 6}, {"entries", json::array()}}));
    EXPECT_EQ(call("browse", {{"dir", at("B")}, {"limit", -1e30}})["entries"].size(), 1u);
    const json first = call("browse", {{"dir", at("B")}, {"offset", 2}, {"limit", 1}})["entries"][0];
    EXPECT_EQ(first["size"], 6);
    EXPECT_EQ(first["hidden"], false);
    EXPECT_EQ(first["mtime"].get<std::string>().size(), 20u);

    EXPECT_EQ(refusal("browse", {{"dir", " " + at("B") + "/./a "}}, MCPError::Kind::badArgs),
              "Not a directory: " + at("B/a"));
}

// Every page of a folder is the page of the whole listing, each entry examined itself,
// sorted by the normal form of its name with folders first: byte for byte, for names of
// any case and normal form, links (to folders too), a pipe and hidden entries.
// A change in the volumes root lands on a drive or nowhere: a folder left there, the
// folder of an ejected drive and the root itself are on this computer's own disk, and
// what a tool wrote there would be hidden once a drive is mounted over it again. Extra
// roots stay open, also one inside the volumes root.
TEST_F(MCPToolsTest, OnlyADriveMountedInTheVolumesRootIsChanged)
{
    if (const auto reason = mountDrives()) GTEST_SKIP() << *reason;
    file(at("Leftover/old.mov"), "left");
    file(at("B/clip.mov"), "clip");
    file(at("B/old.mov"), "moved");
    ASSERT_EQ(umount2(at("A").c_str(), 0), 0);
    mounted.erase(mounted.begin());
    const auto undoable = [](const std::string& source, const std::string& destination) {
        EXPECT_TRUE(MCPAudit::appendMany({{source, destination, std::nullopt}}, "orvo-mcp:move"));
        return MCPAudit::tail(1).at(0)["id"].get<std::string>();
    };
    const std::vector<std::tuple<std::string, json, std::string>> cases = {
        {"fs_mkdir", {{"dir", at("Leftover/new")}}, "Leftover"},
        {"fs_mkdir", {{"dir", at("New/deep")}}, "New"},
        {"fs_mkdir", {{"dir", at("A/dest/new")}}, "A"},
        {"fs_move", {{"sources", {at("B/clip.mov")}}, {"destDir", at("Leftover")}}, "Leftover"},
        {"fs_move", {{"sources", {at("B/clip.mov")}}, {"destDir", at("A/dest")}}, "A"},
        {"fs_move", {{"sources", {at("B/clip.mov")}}, {"destDir", volumes}}, "clip.mov"},
        {"fs_move", {{"sources", {at("Leftover/old.mov")}}, {"destDir", at("B")}}, "Leftover"},
        {"fs_rename", {{"path", at("Leftover/old.mov")}, {"newName", "new.mov"}}, "Leftover"},
        {"fs_rename", {{"path", at("Leftover")}, {"newName", "Other"}}, "Leftover"},
        {"fs_trash", {{"paths", {at("B/clip.mov"), at("Leftover/old.mov")}}}, "Leftover"},
        {"fs_trash", {{"paths", {at("A")}}}, "A"},
        {"fs_undo", {{"moveId", undoable(at("Leftover/gone.mov"), at("B/old.mov"))}}, "Leftover"},
        {"fs_undo", {{"moveId", undoable(at("B/gone.mov"), at("Leftover/old.mov"))}}, "Leftover"},
    };
    for (const auto& [tool, arguments, top] : cases) {
        for (const bool dryRun : {true, false}) {
            json withRun = arguments;
            withRun["dryRun"] = dryRun;
            EXPECT_EQ(refusal(tool, withRun, MCPError::Kind::refused),
                      "Refused: no drive is mounted at " + at(top)
                          + " — a change there would land on this computer's own disk, not on a drive.")
                << tool << " " << withRun.dump();
        }
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(volumes)) {
        left.push_back(entry.path().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{at("A"), at("A/clips"), at("A/dest"), at("B"), at("B/clip.mov"),
                                              at("B/old.mov"), at("Leftover"), at("Leftover/old.mov")}));

    // A drive mounted over the folder is written, and what is written is on the drive.
    ASSERT_EQ(mountTmpfs(at("Leftover")), std::nullopt);
    EXPECT_EQ(call("fs_move", {{"sources", {at("B/clip.mov")}}, {"destDir", at("Leftover")}, {"dryRun", false}})["moved"]
                  .size(),
              1u);
    ASSERT_EQ(umount2(at("Leftover").c_str(), 0), 0);
    mounted.pop_back();
    EXPECT_FALSE(Files::itemExists(at("Leftover/clip.mov")));

    // Folders named as extra roots stay open, inside the volumes root or not.
    env.set("ORVO_MCP_EXTRA_ROOTS", at("A/dest") + ":" + base + "/outside");
    EXPECT_EQ(call("fs_mkdir", {{"dir", at("A/dest/made")}, {"dryRun", false}})["created"], true);
    EXPECT_EQ(call("fs_mkdir", {{"dir", base + "/outside/made"}, {"dryRun", false}})["created"], true);
    refusal("fs_mkdir", {{"dir", at("A/clips/made")}, {"dryRun", false}}, MCPError::Kind::refused);
}

TEST_F(MCPToolsTest, BrowsePagesAreCutFromTheWholeListing)
{
    const std::string dir = at("B/mixed");
    ASSERT_TRUE(Files::createDirectories(dir));
    for (int i = 0; i < 120; ++i) {
        file(dir + "/clip" + std::to_string(i) + (i % 3 == 0 ? ".MOV" : ".mov"), std::string(size_t(i), 'x'));
        if (i % 10 == 0) {
            ASSERT_TRUE(Files::createDirectories(dir + "/Day " + std::to_string(i)));
        }
    }
    for (const char* name : {"Caf\u00e9.mov", "Cafe\u0301 2.mov", "Caf\u00e9 2.mov", "cafe\u0301.mov", "\u00c9t\u00e9", ".hidden", "Zeta",
             "\u65e5\u672c.txt", "a", "B"}) {
        file(dir + "/" + name);
    }
    ASSERT_TRUE(Files::createDirectories(dir + "/\u00c9te\u0301 dir"));
    ASSERT_EQ(symlink("Day 10", (dir + "/link-to-folder").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0644), 0);

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return Text::nfc(a) < Text::nfc(b); });
    std::vector<json> whole;
    for (const std::string& name : names) {
        struct stat status;
        const bool known = lstat((dir + "/" + name).c_str(), &status) == 0;
        const bool folder = known && S_ISDIR(status.st_mode);
        const Date modified(std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::microseconds(status.st_mtim.tv_nsec / 1000));
        whole.push_back({{"name", name}, {"path", dir + "/" + name}, {"isDir", folder},
            {"size", known && !folder ? json(static_cast<int64_t>(status.st_size)) : json()},
            {"mtime", known ? json(Iso8601::formatUTC(modified, false)) : json()}, {"hidden", name.starts_with('.')}});
    }
    std::stable_partition(whole.begin(), whole.end(), [](const json& entry) { return entry["isDir"].get<bool>(); });
    for (const auto& [offset, limit] : std::vector<std::pair<int, int>> {{0, 200}, {0, 500}, {5, 7}, {10, 1}, {130, 200}, {140, 50}}) {
        json expected = {{"total", whole.size()}, {"entries", json::array()}};
        for (size_t i = size_t(offset); i < whole.size() && i < size_t(offset + limit); ++i) {
            expected["entries"].push_back(whole[i]);
        }
        EXPECT_EQ(call("browse", {{"dir", dir}, {"offset", offset}, {"limit", limit}}).dump(), expected.dump())
            << offset << "+" << limit;
    }
}

TEST_F(MCPToolsTest, CatalogSearchDrivesAndDuplicates)
{
    CatalogDatabase& catalog = CatalogDatabase::shared();
    CatalogWrites::upsertDrive(catalog, "d-a", "uuid-a", std::nullopt, "Shuttle A", at("A"), std::nullopt, std::nullopt,
                               std::nullopt, true);
    CatalogWrites::upsertDrive(catalog, "d-off", std::nullopt, std::nullopt, "Offline", base + "/gone", std::nullopt,
                               std::nullopt, std::nullopt, false);
    CatalogWrites::upsertDrive(catalog, "d-out", std::nullopt, std::nullopt, "Outside", base + "/outside",
                               std::nullopt, std::nullopt, std::nullopt, true);
    file(at("A/clips/twin.mov"), "123456");
    file(at("A/dest/twin.mov"), "123456");
    file(base + "/outside/twin.mov", "123456");
    const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    const timespec skewed[2] = {{1700000002, 600000000}, {1700000002, 600000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, at("A/clips/twin.mov").c_str(), times, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, at("A/dest/twin.mov").c_str(), skewed, 0), 0);
    for (const auto& [drive, relative] : std::vector<std::pair<std::string, std::string>>{
             {"d-a", "clips/twin.mov"}, {"d-a", "dest/twin.mov"}, {"d-off", "twin.mov"}, {"d-out", "twin.mov"},
             {"d-deleted", "twin.mov"}}) {
        CatalogWrites::insertFile(catalog, drive, relative, "twin.mov", Paths::parent(relative), 6, false,
                                  std::nullopt, std::nullopt, true);
    }

    EXPECT_EQ(refusal("catalog_search", {{"query", " a "}}, MCPError::Kind::badArgs),
              "Query needs at least 2 characters.");
    EXPECT_TRUE(call("catalog_search", {{"query", "é1"}})["hits"].empty());
    const json hits = call("catalog_search", {{"query", "twin"}, {"driveId", " "}, {"limit", 1000}})["hits"];
    ASSERT_EQ(hits.size(), 4u) << "a file whose drive has no row is never found: " << hits.dump();
    EXPECT_EQ(hits[0]["drive"], "Offline");
    EXPECT_EQ(hits[0]["mounted"], false);
    EXPECT_EQ(call("catalog_search", {{"query", "twin"}, {"driveId", "d-off"}})["hits"].size(), 1u);
    EXPECT_EQ(call("catalog_drives", json::object())["drives"].size(), 3u);

    EXPECT_EQ(refusal("duplicates", {{"path", at("A/clips")}}, MCPError::Kind::badArgs), "Not a file: " + at("A/clips"));
    std::map<std::string, json> byDrive;
    const json twins = call("duplicates", {{"path", at("A/clips/twin.mov")}});
    for (const auto& twin : twins["duplicates"]) {
        byDrive[twin["driveId"].get<std::string>() + ":" + twin["relativePath"].get<std::string>()] = twin;
    }
    EXPECT_EQ(byDrive.count("d-a:clips/twin.mov"), 0u) << "the file itself is not its own twin";
    EXPECT_EQ(byDrive["d-a:dest/twin.mov"]["absPath"], at("A/dest/twin.mov"));
    EXPECT_NEAR(byDrive["d-a:dest/twin.mov"]["mtimeSkewSec"].get<double>(), 2.6, 1e-6);
    EXPECT_EQ(byDrive["d-a:dest/twin.mov"]["liveVerified"], false);
    EXPECT_EQ(byDrive["d-off:twin.mov"]["absPath"], nullptr);
    EXPECT_EQ(byDrive["d-out:twin.mov"]["absPath"], nullptr) << "a twin outside the roots is not looked at";
    EXPECT_EQ(byDrive["d-out:twin.mov"]["liveVerified"], false);
}

TEST_F(MCPToolsTest, RenameAndMkdir)
{
    if (const auto reason = mountDrives()) GTEST_SKIP() << *reason;
    file(at("A/clips/a.mov"));
    file(at("A/clips/b.mov"));
    for (const char* name : {"a/b", ".", "..", "   "}) {
        EXPECT_EQ(refusal("fs_rename", {{"path", at("A/clips/a.mov")}, {"newName", name}}, MCPError::Kind::badArgs),
                  std::string("Invalid name: ") + (std::string(name) == "   " ? "" : name));
    }
    // Control characters are shown escaped; a NUL does not cut the message short.
    for (const auto& [name, shown] : std::vector<std::pair<std::string, std::string>>{
             {std::string("a\0b", 3), "a\\u0000b"},
             {"tab\t/\x7f", "tab\\u0009/\\u007f"},
             {"x/\xc2\x85y\x1b", "x/\\u0085y\\u001b"}}) {
        EXPECT_EQ(refusal("fs_rename", {{"path", at("A/clips/a.mov")}, {"newName", name}}, MCPError::Kind::badArgs),
                  "Invalid name: " + shown);
    }
    for (const char* name : {"b.mov", "a.mov"}) {
        EXPECT_EQ(refusal("fs_rename", {{"path", at("A/clips/a.mov")}, {"newName", name}}, MCPError::Kind::refused),
                  "Refused: " + at(std::string("A/clips/") + name) + " already exists — nothing is ever overwritten.");
    }
    EXPECT_NE(refusal("fs_rename", {{"path", volumes}, {"newName", "Elsewhere"}, {"dryRun", false}},
                      MCPError::Kind::refused)
                  .find("is an allowed root itself"),
              std::string::npos);

    const json plan = call("fs_rename", {{"path", at("A/clips/a.mov")}, {"newName", " c.mov "}});
    EXPECT_EQ(plan, (json{{"dryRun", true},
                          {"planned", {at("A/clips/a.mov") + " → " + at("A/clips/c.mov")}},
                          {"transferActive", false},
                          {"wouldBlock", false}}));
    EXPECT_TRUE(Files::itemExists(at("A/clips/a.mov")));
    EXPECT_EQ(call("fs_rename", {{"path", at("A/clips/a.mov")}, {"newName", "c.mov"}, {"dryRun", false}}),
              (json{{"from", at("A/clips/a.mov")}, {"to", at("A/clips/c.mov")}}));
    EXPECT_TRUE(Files::itemExists(at("A/clips/c.mov")));
    const auto record = MCPAudit::tail(1).at(0);
    EXPECT_EQ(record["context"], "orvo-mcp:rename");

    EXPECT_EQ(call("fs_mkdir", {{"dir", at("A/new/deep")}})["planned"], json({"mkdir -p " + at("A/new/deep")}));
    EXPECT_FALSE(Files::itemExists(at("A/new")));
    EXPECT_EQ(call("fs_mkdir", {{"dir", at("A/new/deep")}, {"dryRun", false}})["created"], true);
    EXPECT_EQ(call("fs_mkdir", {{"dir", at("A/new/deep")}, {"dryRun", false}})["created"], false);
}

TEST_F(MCPToolsTest, MoveSkipsCopiesAcrossFileSystemsAndUndoes)
{
    if (const auto reason = mountDrives()) GTEST_SKIP() << *reason;
    file(at("A/clips/one.mov"));
    file(at("A/clips/two.mov"));
    file(at("A/dest/two.mov"), "other");
    EXPECT_EQ(refusal("fs_move", {{"sources", json::array()}, {"destDir", at("A/dest")}}, MCPError::Kind::badArgs),
              "sources must be a non-empty array.");
    EXPECT_EQ(refusal("fs_move", {{"sources", "x"}, {"destDir", at("A/dest")}}, MCPError::Kind::badArgs),
              "sources must be a non-empty array.");
    EXPECT_EQ(refusal("fs_move", {{"sources", std::vector<std::string>(501, at("A/clips/one.mov"))},
                                  {"destDir", at("A/dest")}},
                      MCPError::Kind::badArgs),
              "Max 500 paths per call — split the job.");
    EXPECT_EQ(call("fs_move", {{"sources", std::vector<std::string>(500, at("A/clips/one.mov"))},
                               {"destDir", at("A/dest")}})["planned"].size(),
              500u);
    EXPECT_EQ(refusal("fs_move", {{"sources", {at("A/clips/one.mov")}}, {"destDir", at("A/clips/one.mov")}},
                      MCPError::Kind::badArgs),
              "Destination is not a directory: " + at("A/clips/one.mov"));

    const json result = call("fs_move", {{"sources", {at("A/clips/one.mov"), at("A/clips/two.mov"), at("A/clips/gone")}},
                                         {"destDir", at("A/dest")},
                                         {"dryRun", false}});
    EXPECT_EQ(result["moved"], json::array({{{"from", at("A/clips/one.mov")}, {"to", at("A/dest/one.mov")}}}));
    EXPECT_EQ(result["skipped"],
              json::array({{{"from", at("A/clips/two.mov")},
                            {"reason", "collision at " + at("A/dest/two.mov") + " — left in place"}},
                           {{"from", at("A/clips/gone")}, {"reason", "source vanished"}}}));
    const std::string moveId = MCPAudit::tail(1).at(0)["id"];

    // Undo puts it back; a second undo finds nothing left to move.
    EXPECT_EQ(call("fs_undo", {{"moveId", moveId}, {"dryRun", false}}),
              (json{{"from", at("A/dest/one.mov")}, {"to", at("A/clips/one.mov")}}));
    EXPECT_TRUE(Files::itemExists(at("A/clips/one.mov")));
    EXPECT_EQ(refusal("fs_undo", {{"moveId", moveId}}, MCPError::Kind::failed),
              "Cannot undo: " + at("A/dest/one.mov") + " is gone.");
    EXPECT_EQ(refusal("fs_undo", {{"moveId", "nope"}}, MCPError::Kind::badArgs),
              "No successful audited move with id nope.");

    // Another file system (tmpfs) as an extra root: copy, verify, trash the source.
    TemporaryDirectory shmFolder;
    const std::string shm = "/dev/shm/" + Paths::lastComponent(base);
    ASSERT_TRUE(Files::createDirectories(shm + "/dest"));
    env.set("ORVO_MCP_EXTRA_ROOTS", shm);
    ASSERT_TRUE(Files::createDirectories(at("A/clips/folder/inner")));
    file(at("A/clips/folder/inner/x.mov"), "xxxx");
    ASSERT_EQ(symlink((base + "/outside").c_str(), at("A/clips/folder/link").c_str()), 0);
    const json copied = call("fs_move", {{"sources", {at("A/clips/folder")}}, {"destDir", shm + "/dest"}, {"dryRun", false}});
    EXPECT_EQ(copied["moved"].size(), 1u) << copied.dump();
    EXPECT_FALSE(Files::itemExists(at("A/clips/folder")));
    std::string contents;
    EXPECT_TRUE(Files::readAll(shm + "/dest/folder/inner/x.mov", contents));
    struct stat link;
    ASSERT_EQ(lstat((shm + "/dest/folder/link").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode)) << "links are copied as links";

    // A failure partway keeps the moves made before it in the journal.
    file(at("A/clips/first.mov"));
    ASSERT_EQ(mkfifo(at("A/clips/pipe").c_str(), 0600), 0);
    EXPECT_NE(refusal("fs_move", {{"sources", {at("A/clips/first.mov"), at("A/clips/pipe")}},
                                  {"destDir", shm + "/dest"}, {"dryRun", false}},
                      MCPError::Kind::failed)
                  .find("Move failed for " + at("A/clips/pipe") + ": "),
              std::string::npos);
    EXPECT_EQ(MCPAudit::tail(1).at(0)["source"], at("A/clips/first.mov"));
    EXPECT_TRUE(Files::itemExists(at("A/clips/pipe")));
    EXPECT_FALSE(Files::itemExists(shm + "/dest/pipe"));

    std::error_code ignored;
    std::filesystem::remove_all(shm, ignored);
}

TEST_F(MCPToolsTest, TrashAndItsUndoRefused)
{
    if (const auto reason = mountDrives()) GTEST_SKIP() << *reason;
    file(at("A/clips/a.mov"));
    ASSERT_EQ(symlink((base + "/outside").c_str(), at("A/escape").c_str()), 0);
    EXPECT_EQ(refusal("fs_trash", {{"paths", {at("A/clips/missing")}}}, MCPError::Kind::badArgs),
              "Does not exist: " + at("A/clips/missing"));
    EXPECT_EQ(refusal("fs_trash", {{"paths", {at("A/escape")}}, {"dryRun", false}}, MCPError::Kind::refused)
                  .find(at("A/escape") + " is outside the allowed roots"),
              0u);
    EXPECT_TRUE(Files::itemExists(base + "/outside"));

    EXPECT_EQ(call("fs_trash", {{"paths", {at("A/clips/a.mov")}}, {"dryRun", false}}),
              (json{{"trashed", {at("A/clips/a.mov")}}}));
    EXPECT_FALSE(Files::itemExists(at("A/clips/a.mov")));
    const auto record = MCPAudit::tail(1).at(0);
    EXPECT_EQ(record["destination"], "~/.Trash");
    EXPECT_EQ(refusal("fs_undo", {{"moveId", record["id"]}, {"dryRun", false}}, MCPError::Kind::refused),
              "Cannot undo a trash: put the item back from the Trash instead.");
}

TEST_F(MCPToolsTest, RunningBackupGuardsExecutedCalls)
{
    if (const auto reason = mountDrives()) GTEST_SKIP() << *reason;
    std::vector<std::string> clips;
    for (int i = 0; i < 5; ++i) {
        clips.push_back(at("A/clips/" + std::to_string(i) + ".mov"));
        file(clips.back());
    }
    EXPECT_EQ(call("transfer_state", json::object()), (json{{"active", false}}));
    TransferActivity::markStarted({at("A/clips")}, {at("B")});
    const json state = call("transfer_state", json::object());
    EXPECT_EQ(state["active"], true);
    EXPECT_EQ(state["mounts"], json({at("A"), at("B")}));

    const json plan = call("fs_trash", {{"paths", clips}});
    EXPECT_EQ(plan["transferActive"], true);
    EXPECT_EQ(plan["wouldBlock"], true);
    EXPECT_EQ(refusal("fs_trash", {{"paths", clips}, {"dryRun", false}}, MCPError::Kind::refused),
              "Orvo is running a backup involving " + clips[0] + ", " + clips[1] + ", " + clips[2]
                  + " (+2 more). File moves would fight it for drive bandwidth — retry when the transfer finishes.");
    TransferActivity::markFinished();
    EXPECT_EQ(call("fs_trash", {{"paths", {clips[0]}}, {"dryRun", false}})["trashed"].size(), 1u);
}

TEST_F(MCPToolsTest, LinksAreRenamedMovedAndTrashedAsLinksAndFollowedForReads)
{
    if (const auto reason = mountDrives()) GTEST_SKIP() << *reason;
    file(at("A/clips/real.mov"), "real");
    ASSERT_EQ(symlink("real.mov", at("A/clips/link.mov").c_str()), 0);
    ASSERT_EQ(symlink("clips", at("A/clips-link").c_str()), 0);
    const auto isLink = [](const std::string& path) {
        struct stat status;
        return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    };

    EXPECT_EQ(call("fs_rename", {{"path", at("A/clips/link.mov")}, {"newName", "renamed.mov"}, {"dryRun", false}}),
              (json{{"from", at("A/clips/link.mov")}, {"to", at("A/clips/renamed.mov")}}));
    EXPECT_TRUE(isLink(at("A/clips/renamed.mov")));
    EXPECT_TRUE(Files::itemExists(at("A/clips/real.mov")));

    const json moved = call("fs_move", {{"sources", {at("A/clips/renamed.mov")}}, {"destDir", at("A/dest")}, {"dryRun", false}});
    EXPECT_EQ(moved["moved"][0]["to"], at("A/dest/renamed.mov"));
    EXPECT_TRUE(isLink(at("A/dest/renamed.mov")));
    EXPECT_TRUE(Files::itemExists(at("A/clips/real.mov")));

    EXPECT_EQ(call("fs_trash", {{"paths", {at("A/dest/renamed.mov")}}, {"dryRun", false}})["trashed"],
              json({at("A/dest/renamed.mov")}));
    EXPECT_TRUE(isLink(at("A/.Trash-" + std::to_string(geteuid()) + "/files/renamed.mov")));
    EXPECT_TRUE(Files::itemExists(at("A/clips/real.mov")));

    // Reads still follow links.
    const json listed = call("browse", {{"dir", at("A/clips-link")}});
    EXPECT_EQ(listed["entries"][0]["path"], at("A/clips/real.mov"));
}

TEST_F(MCPToolsTest, TheBackupGuardComparesResolvedPathsAndGuardsAnUndosDestination)
{
    if (const auto reason = mountDrives()) GTEST_SKIP() << *reason;
    // The volumes root is reached through a link, and the backup names paths through it.
    ASSERT_EQ(symlink(volumes.c_str(), (base + "/VolumesLink").c_str()), 0);
    env.set("ORVO_VOLUMES_ROOT", base + "/VolumesLink");
    const std::string linked = base + "/VolumesLink";
    file(at("A/clips/card.mov"));
    file(at("A/clips/one.mov"));
    TransferActivity::markStarted({linked + "/A/clips"}, {linked + "/B"});
    EXPECT_EQ(call("fs_rename", {{"path", at("A/clips/card.mov")}, {"newName", "x.mov"}})["wouldBlock"], true);
    EXPECT_NE(refusal("fs_rename", {{"path", linked + "/A/clips/card.mov"}, {"newName", "x.mov"}, {"dryRun", false}},
                      MCPError::Kind::refused)
                  .find("Orvo is running a backup involving " + at("A/clips/card.mov")),
              std::string::npos);
    EXPECT_TRUE(Files::itemExists(at("A/clips/card.mov")));

    // An undo onto the card being backed up is refused, not only reported in its plan.
    TransferActivity::markFinished();
    call("fs_move", {{"sources", {at("A/clips/one.mov")}}, {"destDir", at("A/dest")}, {"dryRun", false}});
    const std::string moveId = MCPAudit::tail(1).at(0)["id"];
    TransferActivity::markStarted({at("A/clips")}, {});
    EXPECT_EQ(call("fs_undo", {{"moveId", moveId}})["wouldBlock"], true);
    refusal("fs_undo", {{"moveId", moveId}, {"dryRun", false}}, MCPError::Kind::refused);
    EXPECT_TRUE(Files::itemExists(at("A/dest/one.mov")));
    EXPECT_FALSE(Files::itemExists(at("A/clips/one.mov")));
}

TEST_F(MCPToolsTest, TrashDropsRepeatedPathsAndPathsInsideAnotherListedPath)
{
    if (const auto reason = mountDrives()) GTEST_SKIP() << *reason;
    file(at("A/clips/x/y/deep.mov"));
    file(at("A/clips/z.mov"));
    const std::vector<std::string> paths{at("A/clips/x/y"), at("A/clips/x"), at("A/clips/z.mov"), at("A/clips/x")};
    const json expected = {at("A/clips/x"), at("A/clips/z.mov")};
    EXPECT_EQ(call("fs_trash", {{"paths", paths}})["planned"], json({"trash " + at("A/clips/x"), "trash " + at("A/clips/z.mov")}));
    EXPECT_EQ(call("fs_trash", {{"paths", paths}, {"dryRun", false}}), (json{{"trashed", expected}}));
    const auto records = MCPAudit::tail(10);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["source"], at("A/clips/z.mov"));
    EXPECT_EQ(records[1]["source"], at("A/clips/x"));
    EXPECT_TRUE(Files::itemExists(at("A/.Trash-" + std::to_string(geteuid()) + "/files/x/y/deep.mov")));
}

TEST_F(MCPToolsTest, AFolderIsNeverMovedIntoItself)
{
    if (const auto reason = mountDrives()) GTEST_SKIP() << *reason;
    file(at("A/clips/sub/a.mov"));
    for (const std::string& destination : {at("A/clips"), at("A/clips/sub")}) {
        for (const bool dryRun : {true, false}) {
            EXPECT_EQ(refusal("fs_move", {{"sources", {at("A/clips")}}, {"destDir", destination}, {"dryRun", dryRun}},
                              MCPError::Kind::refused),
                      "Refused: " + destination + " is inside " + at("A/clips")
                          + " — a folder cannot be moved into itself.");
        }
    }
    EXPECT_TRUE(Files::itemExists(at("A/clips/sub/a.mov")));
}

TEST_F(MCPToolsTest, ACallThatFailsPartwaySaysWhatItDid)
{
    if (const auto reason = mountDrives()) GTEST_SKIP() << *reason;
    const std::string journalPath = StavraSupportPaths::fileMovesURL();
    TemporaryDirectory shmFolder;
    const std::string shm = "/dev/shm/" + Paths::lastComponent(base);
    ASSERT_TRUE(Files::createDirectories(shm + "/dest"));
    env.set("ORVO_MCP_EXTRA_ROOTS", shm);

    // A move that fails at its second item names the first, which stays moved.
    file(at("A/clips/first.mov"));
    ASSERT_EQ(mkfifo(at("A/clips/pipe").c_str(), 0600), 0);
    const std::string message = refusal("fs_move", {{"sources", {at("A/clips/first.mov"), at("A/clips/pipe")}},
                                                    {"destDir", shm + "/dest"}, {"dryRun", false}},
                                        MCPError::Kind::failed);
    EXPECT_NE(message.find("Already moved: " + at("A/clips/first.mov") + " → " + shm + "/dest/first.mov."),
              std::string::npos)
        << message;

    // A copy whose source cannot go to the Trash says the copy is complete and where. It
    // moved nothing, so nothing is journaled: an undo would find the source in place.
    file(at("A/clips/second.mov"));
    const std::string driveTrash = at("A/.Trash-" + std::to_string(geteuid()));
    std::filesystem::remove_all(driveTrash);
    file(driveTrash, "not a folder");
    const std::string copied = refusal("fs_move", {{"sources", {at("A/clips/second.mov")}}, {"destDir", shm + "/dest"},
                                                   {"dryRun", false}},
                                       MCPError::Kind::failed);
    EXPECT_NE(copied.find("is complete at " + shm + "/dest/second.mov"), std::string::npos) << copied;
    EXPECT_TRUE(Files::itemExists(at("A/clips/second.mov")));
    EXPECT_TRUE(Files::itemExists(shm + "/dest/second.mov"));
    for (const auto& record : MCPAudit::tail(100)) {
        EXPECT_NE(record["source"], at("A/clips/second.mov")) << record.dump();
    }
    // Nor is an undo that ends the same way.
    file(at("A/clips/back.mov"));
    ASSERT_TRUE(MCPAudit::appendMany({{shm + "/dest/back.mov", at("A/clips/back.mov"), std::nullopt}}, "orvo-mcp:move"));
    const std::string undoId = MCPAudit::tail(1).at(0)["id"];
    EXPECT_NE(refusal("fs_undo", {{"moveId", undoId}, {"dryRun", false}}, MCPError::Kind::failed)
                  .find("is complete at " + shm + "/dest/back.mov"),
              std::string::npos);
    EXPECT_TRUE(Files::itemExists(at("A/clips/back.mov")));
    EXPECT_EQ(MCPAudit::tail(1).at(0)["id"], undoId);

    // A journal that cannot be written is reported, naming the move that was made.
    ASSERT_EQ(unlink(journalPath.c_str()), 0);
    ASSERT_TRUE(Files::createDirectories(journalPath));
    file(at("A/clips/third.mov"));
    const std::string unjournaled = refusal("fs_rename", {{"path", at("A/clips/third.mov")}, {"newName", "4.mov"},
                                                          {"dryRun", false}},
                                            MCPError::Kind::failed);
    EXPECT_NE(unjournaled.find("move journal could not be written"), std::string::npos) << unjournaled;
    EXPECT_NE(unjournaled.find(at("A/clips/third.mov") + " → " + at("A/clips/4.mov")), std::string::npos);
    EXPECT_TRUE(Files::itemExists(at("A/clips/4.mov")));

    std::error_code ignored;
    std::filesystem::remove_all(shm, ignored);
}

// A mount point is a whole file system, not an item: no tool moves it, also not back
// to where a journal line says it came from.
TEST_F(MCPToolsTest, AMountPointIsNeverUndoneToAnotherPlace)
{
    if (const auto reason = mountDrives()) GTEST_SKIP() << *reason;
    ASSERT_TRUE(MCPAudit::appendMany({{at("B/Archive"), at("A"), std::nullopt}, {at("B/card"), at("A/clips"), std::nullopt}}, "orvo-mcp:move"));
    ASSERT_EQ(mountTmpfs(at("A/clips")), std::nullopt);
    file(at("A/clips/C0001.MP4"));
    const auto records = MCPAudit::tail(2);
    for (const auto& record : records) {
        for (const bool dryRun : {true, false}) {
            EXPECT_EQ(refusal("fs_undo", {{"moveId", record["id"]}, {"dryRun", dryRun}}, MCPError::Kind::refused),
                      "Refused: " + record["destination"].get<std::string>()
                          + " is a mount point — a mounted drive cannot be renamed, moved or trashed.");
        }
    }
    EXPECT_EQ(MCPAudit::tail(1).at(0)["id"], records.at(0)["id"]);
    EXPECT_TRUE(Files::itemExists(at("A/clips/C0001.MP4")));
    EXPECT_FALSE(Files::itemExists(at("B/Archive")));
    EXPECT_FALSE(Files::itemExists(at("B/card")));
}

TEST_F(MCPToolsTest, AnOverlongPathIsRefusedAtOnce)
{
    std::string dir = at("A");
    while (dir.size() < 800000) dir += "/x";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_NE(refusal("browse", {{"dir", dir}}, MCPError::Kind::badArgs).find("Path too long"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(MCPToolsTest, RenamesMovesTrashesAndUndoesOnARealExfatDrive)
{
    // exFAT through FUSE takes no rename flags and compares names without case.
    if (const auto reason = ExfatMount::skipReason()) {
        GTEST_SKIP() << *reason;
    }
    const std::string drive = at("Exfat");
    const ExfatMount exfat(drive);
    ASSERT_EQ(exfat.error(), "");
    if (const auto reason = mountDrives()) GTEST_SKIP() << *reason;
    struct statfs fileSystem;
    ASSERT_EQ(statfs(drive.c_str(), &fileSystem), 0);
    ASSERT_EQ(fileSystem.f_type, 0x65735546) << "a FUSE mount";
    file(drive + "/clips/a.mov", "aaaa");
    file(drive + "/clips/b.mov", "bbbb");
    file(drive + "/dest/b.mov", "other");

    EXPECT_EQ(call("fs_rename", {{"path", drive + "/clips/a.mov"}, {"newName", "c.mov"}, {"dryRun", false}}),
              (json{{"from", drive + "/clips/a.mov"}, {"to", drive + "/clips/c.mov"}}));
    for (const char* taken : {"b.mov", "B.MOV"}) {
        refusal("fs_rename", {{"path", drive + "/clips/c.mov"}, {"newName", taken}, {"dryRun", false}},
                MCPError::Kind::refused);
    }
    const json moved = call("fs_move", {{"sources", {drive + "/clips/c.mov", drive + "/clips/b.mov"}},
                                        {"destDir", drive + "/dest"}, {"dryRun", false}});
    EXPECT_EQ(moved["moved"], json::array({{{"from", drive + "/clips/c.mov"}, {"to", drive + "/dest/c.mov"}}}));
    EXPECT_EQ(moved["skipped"].size(), 1u) << "never onto the other b.mov";
    std::string contents;
    ASSERT_TRUE(Files::readAll(drive + "/dest/b.mov", contents));
    EXPECT_EQ(contents, "other");

    const std::string moveId = MCPAudit::tail(1).at(0)["id"];
    EXPECT_EQ(call("fs_undo", {{"moveId", moveId}, {"dryRun", false}})["to"], drive + "/clips/c.mov");
    ASSERT_TRUE(Files::readAll(drive + "/clips/c.mov", contents));
    EXPECT_EQ(contents, "aaaa");

    // The drive's own trash folder, at its top.
    call("fs_trash", {{"paths", {drive + "/clips/c.mov"}}, {"dryRun", false}});
    EXPECT_TRUE(Files::itemExists(drive + "/.Trash-" + std::to_string(geteuid()) + "/files/c.mov"));

    // Two names that differ only in case cannot both land on the drive: the copy fails
    // and leaves nothing behind.
    file(at("A/clips/case/X.mov"), "upper");
    file(at("A/clips/case/x.mov"), "lower");
    refusal("fs_move", {{"sources", {at("A/clips/case")}}, {"destDir", drive + "/dest"}, {"dryRun", false}},
            MCPError::Kind::failed);
    EXPECT_FALSE(Files::itemExists(drive + "/dest/case"));
    EXPECT_TRUE(Files::itemExists(at("A/clips/case/X.mov")));
    EXPECT_TRUE(Files::itemExists(at("A/clips/case/x.mov")));
}

// exFAT ignores case, so the new name of a case-only rename finds the item itself: that
// is no collision. Through FUSE the two names even report different inode numbers.
TEST_F(MCPToolsTest, CaseOnlyRenamesOnARealExfatDrive)
{
    if (const auto reason = ExfatMount::skipReason()) {
        GTEST_SKIP() << *reason;
    }
    const std::string drive = at("Exfat");
    const ExfatMount exfat(drive);
    ASSERT_EQ(exfat.error(), "");
    file(drive + "/a2.mov", "clip");
    file(drive + "/day one/x.mov", "inside");
    file(drive + "/b.mov", "other");
    const auto names = [&] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(drive)) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"a2.mov", "A2.mov"}, {"day one", "Day One"}}) {
        EXPECT_EQ(call("fs_rename", {{"path", drive + "/" + from}, {"newName", to}})["planned"],
                  json({drive + "/" + from + " → " + drive + "/" + to}));
        EXPECT_EQ(call("fs_rename", {{"path", drive + "/" + from}, {"newName", to}, {"dryRun", false}}),
                  (json{{"from", drive + "/" + from}, {"to", drive + "/" + to}}));
        EXPECT_EQ(MCPAudit::tail(1).at(0)["destination"], drive + "/" + to);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"A2.mov", "Day One", "b.mov"}));
    std::string contents;
    ASSERT_TRUE(Files::readAll(drive + "/A2.mov", contents));
    EXPECT_EQ(contents, "clip");
    EXPECT_TRUE(Files::itemExists(drive + "/Day One/x.mov"));

    // Another item whose name equals the new one ignoring case is still never replaced.
    EXPECT_EQ(refusal("fs_rename", {{"path", drive + "/A2.mov"}, {"newName", "B.MOV"}, {"dryRun", false}},
                      MCPError::Kind::refused),
              "Refused: " + drive + "/B.MOV already exists — nothing is ever overwritten.");
    ASSERT_TRUE(Files::readAll(drive + "/b.mov", contents));
    EXPECT_EQ(contents, "other");

    // Where case counts, two names are two files.
    if (const auto reason = mountDrives()) GTEST_SKIP() << *reason;
    file(at("A/clips/a.mov"), "lower");
    file(at("A/clips/A.mov"), "upper");
    refusal("fs_rename", {{"path", at("A/clips/a.mov")}, {"newName", "A.mov"}, {"dryRun", false}},
            MCPError::Kind::refused);
    ASSERT_TRUE(Files::readAll(at("A/clips/a.mov"), contents));
    EXPECT_EQ(contents, "lower");
}

TEST_F(MCPToolsTest, NoToolLeavesTheRootsWhileAFolderIsSwappedForALink)
{
    if (const auto reason = mountDrives()) GTEST_SKIP() << *reason;
    // A local process swaps the folder A/sub with a link to a folder outside the roots,
    // over and over. Whatever a tool checked, it must act on what it checked.
    const std::string outside = base + "/outside";
    ASSERT_TRUE(Files::createDirectories(at("A/sub")));
    for (const char* name : {"victim.mov", "x.mov", "m.mov", "secret.txt"}) {
        file(outside + "/" + name, "outside");
    }
    ASSERT_EQ(symlink(outside.c_str(), at("A/swap").c_str()), 0);
    const int sub = open(at("A/sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int b = open(at("B").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(sub, 0);
    const auto put = [](int folder, const char* name) {
        close(openat(folder, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    };
    std::atomic<bool> stop = false;
    std::thread swapper([&] {
        while (!stop) {
            renameat2(AT_FDCWD, at("A/sub").c_str(), AT_FDCWD, at("A/swap").c_str(), RENAME_EXCHANGE);
        }
    });

    struct Attempt {
        std::string tool;
        json arguments;
        std::function<void()> reset;                 // puts the inside item back in the real folder
        std::function<bool(const json& result)> escaped;
    };
    const auto outsideHas = [&](const std::string& name) { return Files::itemExists(outside + "/" + name); };
    const std::vector<Attempt> attempts = {
        {"fs_trash", {{"paths", {at("A/sub/victim.mov")}}, {"dryRun", false}}, [&] { put(sub, "victim.mov"); },
         [&](const json&) { return !outsideHas("victim.mov"); }},
        {"fs_rename", {{"path", at("A/sub/x.mov")}, {"newName", "y.mov"}, {"dryRun", false}},
         [&] { unlinkat(sub, "y.mov", 0); put(sub, "x.mov"); },
         [&](const json&) { return !outsideHas("x.mov") || outsideHas("y.mov"); }},
        {"fs_move", {{"sources", {at("A/sub/m.mov")}}, {"destDir", at("B")}, {"dryRun", false}},
         [&] { unlinkat(b, "m.mov", 0); put(sub, "m.mov"); },
         [&](const json&) { return !outsideHas("m.mov"); }},
        {"fs_move", {{"sources", {at("B/in.mov")}}, {"destDir", at("A/sub")}, {"dryRun", false}},
         [&] { unlinkat(sub, "in.mov", 0); put(b, "in.mov"); },
         [&](const json&) { return outsideHas("in.mov"); }},
        {"fs_mkdir", {{"dir", at("A/sub/made")}, {"dryRun", false}}, [&] { unlinkat(sub, "made", AT_REMOVEDIR); },
         [&](const json&) { return outsideHas("made"); }},
        {"browse", {{"dir", at("A/sub")}}, [] {},
         [&](const json& result) { return result.dump().find("secret.txt") != std::string::npos; }},
    };
    for (const auto& attempt : attempts) {
        int escapes = 0;
        int calls = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (calls < 500 && std::chrono::steady_clock::now() < deadline) {
            attempt.reset();
            ++calls;
            json result;
            try {
                result = call(attempt.tool, attempt.arguments);
            } catch (const std::exception&) {
                continue; // a refusal or a failure changes nothing outside
            }
            if (attempt.escaped(result)) {
                ++escapes;
                for (const char* name : {"victim.mov", "x.mov", "m.mov"}) {
                    file(outside + "/" + name, "outside");
                }
            }
        }
        EXPECT_EQ(escapes, 0) << attempt.tool << " " << attempt.arguments.dump() << " in " << calls << " calls";
    }
    stop = true;
    swapper.join();
    close(sub);
    close(b);
}

} // namespace
