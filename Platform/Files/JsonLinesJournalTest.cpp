/*
 * Runs the journal against real files in a temporary folder: tests plant raw bytes where they need
 * them, append through a JsonLinesJournal, then compare the outcome. The fixture's contents()
 * shows every byte on disk, torn and unreadable lines included, while records() shows what readers
 * get, so the two tell apart what is kept and what is passed over. Planting a file needs its
 * folder created first.
 */
#include "Platform/Files/JsonLinesJournal.h"

#include "Platform/Files/Files.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>

using nlohmann::json;

namespace {

class JsonLinesJournalTest : public ::testing::Test {
protected:
    std::string contents() const
    {
        std::string text;
        EXPECT_TRUE(Files::readAll(path, text));
        return text;
    }

    // Turns an unreadable journal into a one-line list that matches no expected one, so the
    // comparison fails with a readable message instead of throwing.
    std::vector<std::string> records(const JsonLinesJournal& journal) const
    {
        return journal.records().value_or(std::vector<std::string>{"(unreadable)"});
    }

    TemporaryDirectory folder;
    // Built from folder, so it must stay declared after it.
    std::string path = folder / "support/journal.jsonl";
};

TEST_F(JsonLinesJournalTest, AppendsCompactLinesInOneBatch)
{
    const JsonLinesJournal journal(path, {10, 5, false});
    EXPECT_EQ(journal.records(), std::nullopt) << "no journal yet";
    EXPECT_TRUE(journal.append({}));
    EXPECT_TRUE(journal.append({json(std::nan(""))}));
    EXPECT_FALSE(Files::itemExists(folder / "support")) << "nothing to write creates nothing";

    // Keys come out sorted, since nlohmann::json orders an object by key, and the NaN drops out
    // without failing the batch.
    EXPECT_TRUE(journal.append({{{"b", 1}, {"a", "x/y\u2028"}}, json(std::nan("")), {{"n", 2}}}));
    EXPECT_EQ(contents(), "{\"a\":\"x\\/y\\u2028\",\"b\":1}\n{\"n\":2}\n");
    EXPECT_EQ(records(journal), (std::vector<std::string>{"{\"a\":\"x\\/y\\u2028\",\"b\":1}", "{\"n\":2}"}));
}

TEST_F(JsonLinesJournalTest, LinesEndAtLineFeedsOnly)
{
    // Another writer's raw U+2028, U+0085, form feed and carriage returns stay inside
    // their records; blank lines and a line that is not UTF-8 are passed over.
    ASSERT_TRUE(Files::createDirectories(folder / "support"));
    // Line feeds split this into five lines: a record keeping its trailing carriage return, two
    // blank lines, one with the byte FF, and a last record that counts although no line feed ends
    // it.
    ASSERT_TRUE(Files::atomicReplace(path, "{\"a\":\"1\u2028\u0085\f\r2\"}\r\n \t\r\n\n{\"a\":\"\xFF\"}\n{\"a\":3}"));
    const JsonLinesJournal journal(path, {10, 5, false});
    EXPECT_EQ(records(journal),
              (std::vector<std::string>{"{\"a\":\"1\u2028\u0085\f\r2\"}\r", "{\"a\":3}"}));
}

TEST_F(JsonLinesJournalTest, AppendAfterATornLineStartsANewLine)
{
    ASSERT_TRUE(Files::createDirectories(folder / "support"));
    ASSERT_TRUE(Files::atomicReplace(path, "{\"a\":1}\n{\"a\":"));
    const JsonLinesJournal journal(path, {10, 5, false});
    EXPECT_TRUE(journal.append({{{"a", 2}}}));
    EXPECT_EQ(contents(), "{\"a\":1}\n{\"a\":\n{\"a\":2}\n");
    EXPECT_TRUE(journal.append({{{"a", 3}}}));
    EXPECT_EQ(contents(), "{\"a\":1}\n{\"a\":\n{\"a\":2}\n{\"a\":3}\n") << "a whole last line needs nothing";
}

TEST_F(JsonLinesJournalTest, TrimKeepsTheNewestRecords)
{
    struct Case {
        const char* name;
        JsonLinesJournal::Limits limits;
        std::string before;
        std::string after; // the journal after appending {"n":9}
        size_t dropped;    // as afterTrim learns it; SIZE_MAX when no trim ran
    };
    // In the second case 3 + 1 = 4 lines pass the limit of 3, so 2 stay and 2 are reported. Blank
    // and unreadable lines are never reported as dropped, yet an unreadable one counts toward the
    // limit: the last case trims with 3 records on 4 lines.
    const std::vector<Case> cases = {
        {"at the limit nothing happens", {4, 2, false}, "{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n",
         "{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n{\"n\":9}\n", SIZE_MAX},
        {"past it the newest stay", {3, 2, false}, "{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n", "{\"n\":3}\n{\"n\":9}\n", 2},
        {"blank lines count when asked to, and go", {3, 2, true}, "{\"n\":1}\n\n{\"n\":2}\n", "{\"n\":2}\n{\"n\":9}\n",
         1},
        {"blank lines do not count otherwise", {3, 2, false}, "{\"n\":1}\n\n{\"n\":2}\n",
         "{\"n\":1}\n\n{\"n\":2}\n{\"n\":9}\n", SIZE_MAX},
        {"unreadable lines before the kept records go", {3, 2, false},
         "{\"n\":\"\xFF\"}\n{\"n\":1}\n{\"n\":\"\xFE\"}\n{\"n\":2}\n", "{\"n\":2}\n{\"n\":9}\n", 1},
        {"an unreadable line between kept records stays", {3, 2, false},
         "{\"n\":1}\n{\"n\":2}\n{\"n\":\"\xFE\"}\n", "{\"n\":2}\n{\"n\":\"\xFE\"}\n{\"n\":9}\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Files::createDirectories(folder / "support"));
        ASSERT_TRUE(Files::atomicReplace(path, c.before));
        size_t dropped = SIZE_MAX;
        EXPECT_TRUE(JsonLinesJournal(path, c.limits).append({{{"n", 9}}}, [&](size_t count) { dropped = count; }));
        EXPECT_EQ(contents(), c.after);
        EXPECT_EQ(dropped, c.dropped);
    }
}

} // namespace
