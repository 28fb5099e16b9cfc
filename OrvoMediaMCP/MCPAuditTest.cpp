/*
 * Runs the move journal against a real file under a temporary home. The fixture points the
 * environment there before it asks for the journal's path; the tests then append to the file or
 * write it raw, and compare the text on disk or what `tail` and `find` make of it. They cover the
 * form of a line, trimming, skipped lines and a journal that does not exist.
 */
#include "OrvoMediaMCP/MCPAudit.h"

#include "Platform/Files/Files.h"
#include "Support/StavraSupportPaths.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

using nlohmann::json;

namespace {

class MCPAuditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // XDG_DATA_HOME gets no value, so that one from the session running the tests does not
        // decide the path.
        env.set("HOME", home.path()).set("XDG_DATA_HOME", std::nullopt);
        journal = StavraSupportPaths::fileMovesURL();
    }

    std::vector<std::string> lines()
    {
        std::string text;
        EXPECT_TRUE(Files::readAll(journal, text));
        std::vector<std::string> result;
        std::istringstream stream(text);
        // getline drops the newline and yields no extra line after a final one, so the size of the
        // result is the number of lines in the file.
        for (std::string line; std::getline(stream, line);) {
            result.push_back(line);
        }
        return result;
    }

    // Ids count up from old-0, so the first id left after a trim tells how many lines were
    // dropped.
    void writeLines(int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i) {
            // The "\n" is a literal of its own because inside the raw string it would stay a
            // backslash and an n.
            text += R"({"id":"old-)" + std::to_string(i) + R"(","status":"ok"})" "\n";
        }
        ASSERT_TRUE(Files::atomicReplace(journal, text));
    }

    // Members are destroyed in reverse order, so `env` goes before the directory that its HOME
    // points to.
    TemporaryDirectory home;
    ScopedEnvironment env;
    std::string journal;
};

TEST_F(MCPAuditTest, AppendsOneSortedCompactLinePerMove)
{
    MCPAudit::appendMany({}, "orvo-mcp:move");
    EXPECT_FALSE(Files::itemExists(journal)) << "an empty batch creates nothing";

    MCPAudit::appendMany({{"/Volumes/A/a.mov", "/Volumes/A/x/a.mov", std::nullopt},
                          {"/Volumes/A/b\u2028.mov", "/Volumes/A/x/b.mov", std::nullopt},
                          {"/Volumes/A/c.mov", "/Volumes/B/c.mov", 42}},
                         "orvo-mcp:move");
    const auto written = lines();
    ASSERT_EQ(written.size(), 3u) << "U+2028 in a name stays inside its line";
    // Keys come out sorted, so the pattern can fix their order. Each slash must be written as \/,
    // and the 4 and [89ab] are the version and variant digits of a random UUID.
    const std::regex shape(R"(\{"at":"[^"]+","context":"orvo-mcp:move","destination":"\\/Volumes\\/A\\/x\\/a\.mov",)"
                           R"("id":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}",)"
                           R"("kind":"automation","source":"\\/Volumes\\/A\\/a\.mov","status":"ok"\})");
    EXPECT_TRUE(std::regex_match(written[0], shape)) << written[0];
    // "bytes" sorts between "at" and "context", and only the third move has a size.
    EXPECT_NE(written[2].find(R"("bytes":42,"context")"), std::string::npos) << written[2];

    std::set<std::string> ids;
    std::set<std::string> times;
    for (const auto& line : written) {
        const json record = json::parse(line);
        ids.insert(record["id"]);
        times.insert(record["at"]);
    }
    // Ids must differ, since a record is looked up by its id, while the single time shows that the
    // batch is stamped once.
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(times.size(), 1u);
}

TEST_F(MCPAuditTest, TrimsToTheNewest15000OnlyPast20000Lines)
{
    // 19999 lines and one more make 20000, which is not yet past the limit, so nothing is trimmed.
    writeLines(19999);
    MCPAudit::appendMany({{"/s", "/d", std::nullopt}}, "c");
    EXPECT_EQ(lines().size(), 20000u);

    // The 20001st line sets off the trim: 5001 lines go, old-0 to old-5000, and old-5001 becomes
    // the first.
    MCPAudit::appendMany({{"/s2", "/d2", std::nullopt}}, "c");
    const auto kept = lines();
    ASSERT_EQ(kept.size(), 15000u);
    EXPECT_EQ(kept.front(), R"({"id":"old-5001","status":"ok"})");
    EXPECT_EQ(json::parse(kept.back())["source"], "/s2");
}

TEST_F(MCPAuditTest, TailAndFindSkipWhatIsNotARecord)
{
    // Three of these five lines are records: the third has no id and the last no closing brace.
    // The \r left at the end of the second is whitespace to JSON and must not cost the record.
    ASSERT_TRUE(Files::atomicReplace(journal,
                                     "{\"id\":\"a1\",\"status\":\"ok\"}\n"
                                     "{\"id\":\"b2\",\"status\":\"ok\"}\r\n"
                                     "\t{\"status\":\"no id\"}  \n"
                                     "{\"id\":\"a1\",\"status\":\"later\"}\n"
                                     "{\"id\":\"c3\"\n"));
    const auto newest = MCPAudit::tail(2);
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[0], (json{{"id", "a1"}, {"status", "later"}}));
    EXPECT_EQ(newest[1]["id"], "b2");
    // A limit of 0 is raised to 1, and one of 50 ends at the three records there are.
    EXPECT_EQ(MCPAudit::tail(0).size(), 1u);
    EXPECT_EQ(MCPAudit::tail(50).size(), 3u);

    EXPECT_EQ(MCPAudit::find("a1"), (json{{"id", "a1"}, {"status", "ok"}})) << "the oldest match";
    // Ids are compared exactly, so another case of the same letter finds nothing.
    EXPECT_EQ(MCPAudit::find("A1"), std::nullopt);
    EXPECT_EQ(MCPAudit::find("c3"), std::nullopt);
}

// Lines from other writers and from accidents: a raw U+2028 inside a record, a line
// that is not UTF-8, one nested 100,000 deep, and a torn last line.
TEST_F(MCPAuditTest, OddLinesCostOnlyThemselves)
{
    // The brackets balance, so the depth alone is what makes this line unreadable.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    ASSERT_TRUE(Files::atomicReplace(journal, "{\"id\":\"u\",\"source\":\"/Volumes/A/a\u2028b\",\"status\":\"ok\"}\n"
                                              "{\"id\":\"bad\",\"source\":\"\xFF\"}\n"
                                              "{\"id\":\"deep\",\"x\":" + deep + "}\n"
                                              "{\"id\":\"torn\",\"sta"));
    EXPECT_EQ(MCPAudit::find("u"), (json{{"id", "u"}, {"source", "/Volumes/A/a\u2028b"}, {"status", "ok"}}));
    EXPECT_EQ(MCPAudit::find("bad"), std::nullopt);
    EXPECT_EQ(MCPAudit::find("deep"), std::nullopt);
    MCPAudit::appendMany({{"/Volumes/A/c", "/Volumes/A/d", std::nullopt}}, "orvo-mcp:move");
    const auto newest = MCPAudit::tail(10);
    // The file has five lines by now, but "bad", "deep" and "torn" are skipped, which leaves the
    // appended record and "u".
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[0]["source"], "/Volumes/A/c") << "the append after the torn line is a record of its own";
    EXPECT_EQ(newest[1]["id"], "u");
}

TEST_F(MCPAuditTest, MissingJournalReadsAsEmpty)
{
    // The fixture only works out the path and creates no file, and both readers must take that as
    // no records rather than fail.
    EXPECT_TRUE(MCPAudit::tail(5).empty());
    EXPECT_EQ(MCPAudit::find("x"), std::nullopt);
}

} // namespace
