#include "OrvoMediaMCP/MCPServer.h"

#include "OrvoMediaMCP/MCPError.h"
#include "Platform/Files/Files.h"
#include "Platform/Process/Subprocess.h"
#include "TestSupport/Eventually.h"
#include "TestSupport/SpecialFiles.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct FakeTools {
    int mutations = 0;
    json lastArguments;
    std::vector<MCPTools::Definition> table{
        {"report", "Returns an object.", json{{"type", "object"}},
         [this](const json& arguments) {
             lastArguments = arguments;
             return json{{"zeta", 1}, {"alpha", "/Volumes/A"}};
         }},
        {"mutate", "Changes something.", json{{"type", "object"}},
         [this](const json&) {
             ++mutations;
             return json("done");
         }},
        {"refuse", "Always refuses.", json::object(),
         [](const json&) -> json { throw MCPError::refused("Backup running"); }},
        {"crash", "Fails unexpectedly.", json::object(),
         [](const json&) -> json { throw std::runtime_error("disk on fire"); }},
    };
};

std::optional<json> answer(MCPServer& server, const std::string& line)
{
    auto reply = server.answer(line);
    if (!reply) {
        return std::nullopt;
    }
    EXPECT_EQ(reply->back(), '\n');
    EXPECT_EQ(reply->find('\n'), reply->size() - 1) << "a reply is one line";
    return json::parse(*reply);
}

json error(const json& id, int code, const std::string& message)
{
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

json result(const json& id, const json& value) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", value}}; }

json textContent(const std::string& text) { return {{"content", {{{"type", "text"}, {"text", text}}}}}; }

TEST(MCPServer, AnswersRequests)
{
    FakeTools tools;
    MCPServer server(tools.table);
    const json initialize = {{"protocolVersion", "2024-11-05"},
                             {"capabilities", {{"tools", json::object()}}},
                             {"serverInfo", {{"name", "orvo-media"}, {"version", "1.0.0"}}}};
    const std::vector<std::pair<std::string, std::optional<json>>> cases = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"42", std::nullopt},
        {R"("ping")", std::nullopt},
        {R"([{"id":1,"method":"ping"}])", std::nullopt},
        {R"({"id":1,"method":"ping")", std::nullopt},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", std::nullopt},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
        {R"({"id":1,"method":7})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":7,"method":"ping","params":[1,2]})", result(7, json::object())},
        {"\t{\"id\":0,\"method\":\"ping\"}\t", result(0, json::object())},
        {R"({"id":"","method":"ping"})", result("", json::object())},
        {R"({"id":1.5,"method":"ping"})", result(1.5, json::object())},
        {R"({"id":9007199254740993,"method":"ping"})", result(9007199254740993LL, json::object())},
        {R"({"id":18446744073709551615,"method":"ping"})", result(18446744073709551615ULL, json::object())},
        {R"({"id":{"k":[1]},"method":"ping"})", result(json{{"k", {1}}}, json::object())},
        {R"({"id":2,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})", result(2, initialize)},
        {R"({"id":3,"method":"resources/list"})", error(3, -32000, "Unsupported method: resources/list")},
        {R"({"id":3,"method":"Ping"})", error(3, -32000, "Unsupported method: Ping")},
        {R"({"id":4,"method":"tools/call","params":{}})", error(4, -32000, "Unknown tool: ?")},
        {R"({"id":4,"method":"tools/call","params":{"name":5}})", error(4, -32000, "Unknown tool: ?")},
        {R"({"id":4,"method":"tools/call","params":{"name":"nope"}})", error(4, -32000, "Unknown tool: nope")},
        {R"({"id":5,"method":"tools/call","params":{"name":"refuse"}})", error(5, -32000, "Backup running")},
        {R"({"id":5,"method":"tools/call","params":{"name":"crash"}})", error(5, -32603, "disk on fire")},
        {R"({"id":6,"method":"tools/call","params":{"name":"mutate"}})", result(6, textContent("done"))},
        {R"({"id":6,"method":"tools/call","params":{"name":"report","arguments":"x"}})",
         result(6, textContent("{\n  \"alpha\" : \"\\/Volumes\\/A\",\n  \"zeta\" : 1\n}"))},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(answer(server, line), expected);
    }
    EXPECT_EQ(tools.lastArguments, json::object()) << "arguments that are not an object count as none";
    EXPECT_EQ(tools.mutations, 1);
}

TEST(MCPServer, NotificationsAreNeverCarriedOut)
{
    FakeTools tools;
    MCPServer server(tools.table);
    for (const char* line : {R"({"method":"tools/call","params":{"name":"mutate","arguments":{"dryRun":false}}})",
                             R"({"id":null,"method":"tools/call","params":{"name":"mutate"}})"}) {
        EXPECT_EQ(server.answer(line), std::nullopt);
    }
    EXPECT_EQ(tools.mutations, 0);
}

TEST(MCPServer, ListsToolsInTableOrder)
{
    FakeTools tools;
    MCPServer server(tools.table);
    const auto reply = answer(server, R"({"id":1,"method":"tools/list"})");
    ASSERT_TRUE(reply);
    const json& list = (*reply)["result"]["tools"];
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], (json{{"name", "report"}, {"description", "Returns an object."},
                             {"inputSchema", {{"type", "object"}}}}));
    EXPECT_EQ(list[3]["name"], "crash");
    EXPECT_FALSE((*reply)["result"].contains("nextCursor"));
}

TEST(MCPServer, RepliesAreCompactWithEscapedSolidus)
{
    FakeTools tools;
    MCPServer server(tools.table);
    EXPECT_EQ(server.answer(R"({"jsonrpc":"2.0","id":7,"method":"ping","params":[1,2]})"),
              "{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    EXPECT_EQ(server.answer(R"({"id":"a/b","method":"x/y"})"),
              "{\"error\":{\"code\":-32000,\"message\":\"Unsupported method: x\\/y\"},\"id\":\"a\\/b\","
              "\"jsonrpc\":\"2.0\"}\n");
}

// 200 KB lines nesting 100,000 deep: answered with an error, never carried out.
TEST(MCPServer, DeepNestingIsAnsweredNotFollowed)
{
    FakeTools tools;
    MCPServer server(tools.table);
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const json tooDeep = "The request nests deeper than 128 levels";
    const std::vector<std::pair<std::string, std::optional<json>>> cases = {
        {R"({"id":1,"method":"tools/call","params":)" + deep + "}", error(1, -32000, tooDeep)},
        {R"({"id":2,"method":"tools/call","params":{"name":"mutate","arguments":)" + deep + "}}",
         error(2, -32000, tooDeep)},
        {R"({"id":3,"method":"tools/call","params":{"name":"mutate","arguments":{"dryRun":false,"x":)" + deep
             + "}}}",
         error(3, -32000, tooDeep)},
        // An id too deep to be sent back leaves nothing to answer.
        {R"({"id":)" + deep + R"(,"method":"tools/call","params":{"name":"mutate"}})", std::nullopt},
        {deep, std::nullopt},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line.substr(0, 80));
        EXPECT_EQ(answer(server, line), expected);
    }
    EXPECT_EQ(tools.mutations, 0);
}

// A client that closes its end of the output pipe while requests are still coming: the
// server notices the broken pipe and ends in order, instead of dying of SIGPIPE.
TEST(OrvoMediaMCPProgram, EndsCleanlyWhenTheClientStopsReading)
{
    int input[2], output[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGPIPE, SIG_DFL); // as an MCP client would start it
        dup2(input[0], 0);
        dup2(output[1], 1);
        execl(ORVO_MCP_BINARY, ORVO_MCP_BINARY, nullptr);
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    close(output[0]); // the client stops reading before the first reply
    const auto previous = signal(SIGPIPE, SIG_IGN);
    const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n";
    for (int i = 0; i < 1000 && write(input[1], request.data(), request.size()) == ssize_t(request.size()); ++i) {
    }
    close(input[1]);
    signal(SIGPIPE, previous);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

// The program itself, through pipes: framing of the input and nothing but replies on
// standard output.
TEST(OrvoMediaMCPProgram, PipeFraming)
{
    const std::string input = std::string("\n")
        + "   \r\n"
        + R"({"jsonrpc":"2.0","id":1,"method":"ping"})" + "\r\n"
        + R"([{"id":2,"method":"ping"}])" + "\n"
        + "not json\n"
        + R"({"id":"x\u2028y","method":"ping"})" + "\n"
        + "{\"id\":3,\"method\":\"ping\",\"params\":{\"bad\":\"\xff\xfe\"}}\n"
        + R"({"id":4,"method":"tools/list"})" + "\n"
        + R"({"id":5,"method":"tools/call","params":{"name":"no_such_tool"}})" + "\n"
        + R"({"id":6,"method":"ping"})"; // no line feed at the end
    const auto run = Subprocess::run({ORVO_MCP_BINARY}, input);
    EXPECT_EQ(run.exitStatus, 0) << run.err;

    std::vector<json> replies;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        auto parsed = json::parse(line, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << line;
        replies.push_back(parsed);
    }
    ASSERT_EQ(replies.size(), 6u) << run.out;
    EXPECT_EQ(replies[0], result(1, json::object()));
    EXPECT_EQ(replies[1], result("x\u2028y", json::object()));
    EXPECT_EQ(replies[2], error(3, -32000, "The request is not valid UTF-8"));
    EXPECT_TRUE(replies[3]["result"]["tools"].is_array());
    EXPECT_EQ(replies[4], error(5, -32000, "Unknown tool: no_such_tool"));
    EXPECT_EQ(replies[5], result(6, json::object()));
    EXPECT_NE(run.out.find(R"(x\u2028y)"), std::string::npos) << "U+2028 is escaped on the wire";
}

// A FIFO nobody writes to in place of the transfer beacon or the move journal: read as
// unreadable, and every request is still answered, the ones that read or write it too.
TEST(OrvoMediaMCPProgram, AFifoInPlaceOfASharedFileHoldsNoRequestUp)
{
    for (const std::string name : {"orvo-transfer-state.json", "file-moves.jsonl"}) {
        SCOPED_TRACE(name);
        TemporaryDirectory folder;
        const std::string work = folder / "work";
        ASSERT_TRUE(Files::createDirectories(work));
        ASSERT_TRUE(Files::atomicReplace(work + "/a.mov", "frames"));
        const std::string support = folder / "home/.local/share/STAVRA";
        ASSERT_TRUE(plantFifo(support + "/" + name));

        Subprocess::Options options;
        options.environment = std::vector<std::string>{"HOME=" + folder / "home", "ORVO_VOLUMES_ROOT=" + folder / "Volumes",
                                                       "ORVO_MCP_EXTRA_ROOTS=" + work, "PATH=/usr/bin:/bin"};
        Subprocess server({ORVO_MCP_BINARY}, options);
        const auto call = [](int id, const std::string& tool, const json& arguments) {
            return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                        {"params", {{"name", tool}, {"arguments", arguments}}}}.dump() + "\n";
        };
        ASSERT_TRUE(server.write(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})" "\n"
                                 + call(2, "transfer_state", json::object())
                                 + call(3, "fs_rename", {{"path", work + "/a.mov"}, {"newName", "b.mov"}, {"dryRun", false}})
                                 + call(4, "moves_audit", json::object())
                                 + call(5, "fs_undo", {{"moveId", "none"}, {"dryRun", false}})));
        std::vector<json> replies;
        for (int id = 1; id <= 5; ++id) {
            const auto line = server.readLine(30s);
            ASSERT_TRUE(line) << "no answer to request " << id;
            replies.push_back(json::parse(*line));
            EXPECT_EQ(replies.back()["id"], id);
        }
        EXPECT_EQ(replies[1]["result"]["content"][0]["text"], "{\n  \"active\" : false\n}");
        EXPECT_TRUE(Files::itemExists(work + "/b.mov"));
        server.closeInput();
        ASSERT_TRUE(endsWithin(server.pid(), 30s));
        EXPECT_EQ(server.finish().exitStatus, 0);
    }
}

} // namespace
