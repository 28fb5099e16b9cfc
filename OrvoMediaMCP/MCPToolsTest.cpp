#include "OrvoMediaMCP/MCPTools.h"

#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogWrites.h"
#include "CatalogCore/TransferActivity.h"
#include "OrvoMediaMCP/MCPAudit.h"
#include "OrvoMediaMCP/MCPError.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <tuple>
#include <sys/stat.h>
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

// The texts a model reads name the places of this machine: the volumes root in use and
// the Trash; the rest stays word for word.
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
        EXPECT_EQ(std::string(error.what()), "Cannot create the folder " + at("A/clips/blocker/sub") + ": Not a directory");
    }
}

TEST_F(MCPToolsTest, VolumesAndBrowse)
{
    ASSERT_TRUE(Files::createDirectories(at(".timemachine")));
    file(at("stray-file"));
    const json listed = call("volumes", json::object());
    ASSERT_EQ(listed["volumes"].size(), 2u);
    EXPECT_EQ(listed["volumes"][0]["name"], "A");
    EXPECT_EQ(listed["volumes"][0]["path"], at("A"));
    EXPECT_TRUE(listed["volumes"][0]["totalBytes"].is_number_unsigned());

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
    file(at("A/clips/a.mov"));
    file(at("A/clips/b.mov"));
    for (const char* name : {"a/b", ".", "..", "   "}) {
        EXPECT_EQ(refusal("fs_rename", {{"path", at("A/clips/a.mov")}, {"newName", name}}, MCPError::Kind::badArgs),
                  std::string("Invalid name: ") + (std::string(name) == "   " ? "" : name));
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

} // namespace
