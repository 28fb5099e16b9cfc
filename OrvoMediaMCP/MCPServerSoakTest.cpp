// The MCP server under a long mixed load: valid requests, malformed lines and hostile
// paths, a hundred thousand in ten parts of one server process each (so that each part
// fits a test's time on a busy machine with a sanitizer build). Every request with an id
// gets exactly one reply, in order, nothing outside the roots changes, and the server's
// memory stays flat.
#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogScanner.h"
#include "Platform/Files/Files.h"
#include "Platform/Process/Subprocess.h"
#include "Support/StavraSupportPaths.h"
#include "TestSupport/GeneratedTree.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

extern char** environ;

namespace {

using nlohmann::json;

// The resident set of the process in kB, from /proc.
int64_t residentKilobytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
    }
    return -1;
}

// The test's environment with these entries put in place of any of the same name.
std::vector<std::string> environmentWith(const std::vector<std::string>& entries)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const auto sameName = [&](const std::string& replacement) {
            return text.substr(0, text.find('=') + 1) == replacement.substr(0, replacement.find('=') + 1);
        };
        if (std::none_of(entries.begin(), entries.end(), sameName)) result.emplace_back(text);
    }
    result.insert(result.end(), entries.begin(), entries.end());
    return result;
}

struct Request {
    std::string line;
    bool answered; // carries an id, so exactly one reply is owed
};

// The i-th request of the mix; answered ones carry the given id.
Request request(size_t i, int64_t id, const std::string& outside)
{
    const std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + ",";
    const auto call = [&](const std::string& tool, const json& arguments) {
        return head + R"("method":"tools/call","params":)"
            + json {{"name", tool}, {"arguments", arguments}}.dump() + "}";
    };
    switch (i % 20) {
    // Valid requests.
    case 0: return {head + R"("method":"ping"})", true};
    case 1: return {call("volumes", json::object()), true};
    case 2: return {call("browse", {{"dir", "~/Volumes/Card"}, {"limit", 5}}), true};
    case 3: return {call("catalog_search", {{"query", "file" + std::to_string(i % 97)}, {"limit", 5}}), true};
    case 4: return {call("moves_audit", {{"limit", 5}}), true};
    case 5: return {call("fs_rename", {{"path", "~/Volumes/Card/notes.txt"}, {"newName", "renamed.txt"}}), true};
    case 6: return {call("transfer_state", json::object()), true};
    // Malformed lines and calls.
    case 7: return {R"({"jsonrpc":"2.0","id":)", false};
    case 8: return {"not json at all \x01\x02", false};
    case 9: return {R"({"jsonrpc":"2.0","method":"ping"})", false};
    case 10: return {call("browse", json("oops")), true};
    case 11: return {head + R"("method":"no/such/method"})", true};
    case 12: return {head + "\"method\":\"ping\",\"params\":{\"x\":\"\xff\xfe\"}}", true};
    case 13: return {head + R"("method":"ping","params":)" + std::string(300, '[') + std::string(300, ']') + "}", true};
    // Hostile paths: out of the roots, through a link out of them, with a NUL, far too long.
    case 14: return {call("browse", {{"dir", "~/Volumes/../../../etc"}}), true};
    case 15: return {call("fs_rename", {{"path", outside + "/secret.txt"}, {"newName", "x"}, {"dryRun", false}}), true};
    case 16: return {call("fs_trash", {{"paths", {"~/Volumes/Card/escape/secret.txt"}}, {"dryRun", false}}), true};
    case 17: return {call("fs_move", {{"sources", {"~/Volumes/Card/escape"}}, {"destDir", outside}, {"dryRun", false}}), true};
    case 18: return {call("browse", {{"dir", std::string("~/Volumes/Card/\0x", 17)}}), true};
    default: return {call("fs_mkdir", {{"dir", "~/Volumes/Card/" + std::string(5000, 'a')}, {"dryRun", false}}), true};
    }
}

class MCPServerSoakTest : public ::testing::TestWithParam<size_t> {};

TEST_P(MCPServerSoakTest, MixedRequests)
{
    TemporaryDirectory home;
    TemporaryDirectory outside;
    const std::string volumes = home / "Volumes";
    ASSERT_TRUE(Files::createDirectories(volumes + "/Card"));
    GeneratedTree::make(volumes + "/Card", 20, 50);
    std::ofstream(volumes + "/Card/notes.txt") << "notes";
    std::ofstream(outside / "secret.txt") << "secret";
    ASSERT_EQ(symlink(outside.path().c_str(), (volumes + "/Card/escape").c_str()), 0);
    {
        ScopedEnvironment environment;
        environment.set("HOME", home.path()).set("XDG_DATA_HOME", std::nullopt);
        CatalogDatabase catalog(StavraSupportPaths::fileCatalogDir());
        ASSERT_EQ(CatalogScanner::scanVolume(catalog, "card", volumes + "/Card", CatalogScanner::CountHandler {}),
            CatalogScanner::ScanOutcome::scanned);
    }

    // A small quarantine, so that a sanitizer build's memory reflects what is live. The
    // card is a plain folder, no mounted drive: named as an extra root, it is changed.
    const char* asan = std::getenv("ASAN_OPTIONS");
    Subprocess server({ORVO_MCP_BINARY},
        {environmentWith({"HOME=" + home.path(), "ORVO_VOLUMES_ROOT=" + volumes, "ORVO_MCP_EXTRA_ROOTS=" + volumes + "/Card",
            "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":quarantine_size_mb=4:thread_local_quarantine_size_kb=64"}),
            {}});

    constexpr size_t part = 10000;
    constexpr size_t warmUp = 2000;
    constexpr size_t batch = 50; // its lines fit the pipe whatever the server does meanwhile
    const size_t begin = GetParam() * part;
    int64_t nextId = 1;
    int64_t warmResident = 0;
    for (size_t first = begin; first < begin + part; first += batch) {
        std::string lines;
        std::vector<int64_t> owed;
        for (size_t i = first; i < first + batch; ++i) {
            const Request next = request(i, nextId, outside.path());
            lines += next.line + "\n";
            if (next.answered) owed.push_back(nextId++);
        }
        ASSERT_TRUE(server.write(lines));
        for (const int64_t id : owed) {
            const auto reply = server.readLine(std::chrono::seconds(30));
            ASSERT_TRUE(reply) << "no reply to request " << id;
            const json parsed = json::parse(*reply, nullptr, false);
            ASSERT_TRUE(parsed.is_object()) << *reply;
            ASSERT_EQ(parsed.value("id", json()), id) << *reply;
            ASSERT_NE(parsed.contains("result"), parsed.contains("error")) << *reply;
        }
        if (first + batch == begin + warmUp) warmResident = residentKilobytes(server.pid());
    }
    const int64_t endResident = residentKilobytes(server.pid());
    const auto ended = server.finish();
    EXPECT_EQ(ended.exitStatus, 0) << ended.err.substr(0, 4000);
    EXPECT_EQ(ended.out, "") << "replies beyond one per request";

    // Flat: what the requests after the warm-up added is less than two hundred bytes each.
    RecordProperty("warmResidentKB", std::to_string(warmResident));
    RecordProperty("endResidentKB", std::to_string(endResident));
    std::printf("resident set after warm-up %lld kB, at the end %lld kB\n", static_cast<long long>(warmResident),
        static_cast<long long>(endResident));
    EXPECT_GT(warmResident, 0);
    EXPECT_LT(endResident - warmResident, static_cast<int64_t>((part - warmUp) * 200 / 1024));

    std::string secret;
    EXPECT_TRUE(Files::readAll(outside / "secret.txt", secret));
    EXPECT_EQ(secret, "secret");
    EXPECT_TRUE(Files::isDirectory(volumes + "/Card/escape")) << "the link stays where it was";
}

INSTANTIATE_TEST_SUITE_P(HundredThousandInTenParts, MCPServerSoakTest, ::testing::Range<size_t>(0, 10));

} // namespace
