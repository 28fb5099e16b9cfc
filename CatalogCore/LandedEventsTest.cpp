/*
 * Exercises the landed-events journal on real files: the form of appended lines, decoding, the
 * stored cursor, reading from it, and trimming. Most trim cases write a journal of known length
 * directly and then let one append cross the limit of 30000 lines. The last two tests put trims
 * between readNew and advanceCursor, first by hand and then with writer threads racing a reader,
 * and check that no event is lost or read twice.
 */
#include "CatalogCore/LandedEvents.h"
#include "TestSupport/WorkflowFileTest.h"

#include "Platform/Formats/JsonRead.h"

#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

class LandedEventsTest : public WorkflowFileTest {
protected:
    // The number becomes the file name, rel and size, so a line read back tells which event it
    // was.
    static LandedEvent event(int number)
    {
        return {"/media/Card/" + std::to_string(number), "d1", std::to_string(number), number, std::nullopt,
                std::nullopt};
    }

    // A journal of `count` event lines, numbered from 0.
    void storeJournal(int count, const std::string& extra = {})
    {
        // Written directly and not through append, so no trim can change the count. extra follows
        // the last line feed unaltered, which lets a case add empty, unreadable or torn lines.
        std::string text;
        for (int i = 0; i < count; ++i) text += R"({"abs":"a","driveId":"d1","rel":")" + std::to_string(i) + "\"}\n";
        store(LandedEvents::journalURL(), text + extra);
    }

    // An undecodable line comes back as a marked text, so a failed comparison shows the line
    // itself.
    static std::string relOf(const std::string& line)
    {
        const auto object = JsonRead::parseObject(line);
        const auto decoded = object ? LandedEvent::fromJson(*object) : std::nullopt;
        return decoded ? decoded->rel : "(undecodable: " + line + ")";
    }

    // Counts physical lines: empty and unreadable ones are included, a last line without its line
    // feed is not.
    static size_t lineFeeds(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }
};

TEST_F(LandedEventsTest, AppendingNothingTouchesNothing)
{
    LandedEvents::append({});
    // This has to be checked before storeJournal creates any file.
    EXPECT_FALSE(Files::itemExists(root()));
    storeJournal(2);
    LandedEvents::append({});
    EXPECT_EQ(lineFeeds(contentsOf(LandedEvents::journalURL())), 2u);
}

TEST_F(LandedEventsTest, AppendWritesOneStandardJsonLinePerEvent)
{
    // Holds characters that some readers take for line ends (U+2028, U+2029, U+0085, carriage
    // return), a real line feed, a backslash and a quote. An unescaped line feed would split the
    // record in two.
    const std::string awkward = "/media/Card/a\u2028b\u2029c\u0085d\r\ne\\\"f";
    const std::vector<LandedEvent> batch = {
        {"/media/Card/DCIM/A001.mov", "path:/media/Card", "DCIM/A001.mov", 1234, 1715000000.5,
         "2024-05-06T09:08:09.123+02:00"},
        {awkward, "d1", "a", std::nullopt, std::nullopt, std::nullopt},
    };
    LandedEvents::append(batch);
    LandedEvents::append({event(3)});

    const std::string text = contentsOf(LandedEvents::journalURL());
    EXPECT_EQ(lineFeeds(text), 3u);
    EXPECT_TRUE(text.ends_with("}\n"));
    EXPECT_NE(text.find(R"("abs":"\/media\/Card\/DCIM\/A001.mov")"), std::string::npos) << text;
    // jq serves as an independent reader and sorts the keys. The three lines show an event with
    // every field, one without optional fields and one with only a size.
    EXPECT_EQ(jq("keys", LandedEvents::journalURL()),
              "[\"abs\",\"at\",\"driveId\",\"mtime\",\"rel\",\"size\"]\n[\"abs\",\"driveId\",\"rel\"]\n"
              "[\"abs\",\"driveId\",\"rel\",\"size\"]\n");
    // With -j jq prints the bare text and adds no line feed, so the output can be compared byte
    // for byte.
    EXPECT_EQ(Subprocess::run({"jq", "-j", "select(.driveId == \"d1\" and .rel == \"a\") | .abs",
                               LandedEvents::journalURL()}).out,
              awkward);

    const auto fresh = LandedEvents::readNew();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->cursor, 0);
    ASSERT_EQ(fresh->lines.size(), 3u);
    // Only the first two lines belong to batch; the third came from the second append.
    for (size_t i = 0; i < batch.size(); ++i)
        EXPECT_EQ(LandedEvent::fromJson(*JsonRead::parseObject(fresh->lines[i])), batch[i]);
}

TEST_F(LandedEventsTest, FailedAppendLeavesNoPartOfTheBatch)
{
    storeJournal(1);
    const std::string before = contentsOf(LandedEvents::journalURL());
    // The file size limit lets the batch start but not finish; it binds root as well.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The size limit applies to a whole process, so a child takes it and the test process can go
    // on writing files.
    if (child == 0) {
        // By default this signal would kill the child at the limit; ignored, it lets the write
        // fail with an error that append has to deal with.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{before.size() + 40, before.size() + 40};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        LandedEvents::append({event(1), event(2)});
        // append reports no error, so the child exits with 0 either way and the journal's contents
        // decide the test. _exit keeps the child from running the test program's own exit work.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(contentsOf(LandedEvents::journalURL()), before);
}

TEST_F(LandedEventsTest, EventDecoding)
{
    // A size of 3.0 counts as the integer 3 and unknown keys are ignored. Null means absent for an
    // optional field but rejects the event for a required one.
    const std::vector<std::pair<std::string, std::optional<LandedEvent>>> cases = {
        {R"({"abs":"\/a","driveId":"d","rel":"a","size":3.0,"mtime":2,"at":"t","extra":1})",
         LandedEvent{"/a", "d", "a", 3, 2.0, "t"}},
        {R"({"abs":"/a","driveId":"d","rel":"a","size":null,"mtime":null,"at":null})",
         LandedEvent{"/a", "d", "a", std::nullopt, std::nullopt, std::nullopt}},
        {R"({"abs":"/a","driveId":"d"})", std::nullopt},
        {R"({"abs":"/a","driveId":null,"rel":"a"})", std::nullopt},
        {R"({"abs":"/a","driveId":"d","rel":"a","size":"3"})", std::nullopt},
        {R"({"abs":"/a","driveId":"d","rel":"a","mtime":"now"})", std::nullopt},
        {R"({"abs":1,"driveId":"d","rel":"a"})", std::nullopt},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(LandedEvent::fromJson(*JsonRead::parseObject(line)), expected) << line;
}

TEST_F(LandedEventsTest, Cursor)
{
    // Surrounding white space and a plus sign are accepted. The twenty-digit number overflows and
    // reads as 0, while the largest int64 still reads as itself.
    const std::vector<std::pair<std::optional<std::string>, int64_t>> cases = {
        {std::nullopt, 0}, {" 42 \n", 42}, {"+7", 7}, {"-3", 0}, {"abc", 0}, {"", 0}, {"12abc", 0},
        {"4 2", 0}, {"99999999999999999999", 0}, {"9223372036854775807", INT64_MAX},
    };
    for (const auto& [file, cursor] : cases) {
        // Removes the file of the previous case, so that a case without text really has no file.
        std::remove(LandedEvents::cursorURL().c_str());
        if (file) store(LandedEvents::cursorURL(), *file);
        EXPECT_EQ(LandedEvents::readCursor(), cursor) << file.value_or("no file");
    }
    LandedEvents::setCursor(12);
    EXPECT_EQ(contentsOf(LandedEvents::cursorURL()), "12");
    LandedEvents::setCursor(-5);
    // The negative value is stored unchanged; it is readCursor that turns it into 0.
    EXPECT_EQ(contentsOf(LandedEvents::cursorURL()), "-5");
    EXPECT_EQ(LandedEvents::readCursor(), 0);
}

TEST_F(LandedEventsTest, ReadNewFromTheCursor)
{
    EXPECT_EQ(LandedEvents::readNew(), std::nullopt);
    // Lines end at line feeds only: a raw U+2028 or carriage return from another writer
    // stays inside its line. Empty lines and a line that is not UTF-8 are not counted.
    store(LandedEvents::journalURL(), "{\"rel\":\"0\"}\n\n{\"rel\":\"1\"}\r\n{\"rel\":\"2\u2028\u2029\u0085\",\r\"x\":1}\n"
                                      "{\"rel\":\"\xFF\"}\n{\"rel\":\"3\"}\n{\"rel\":\"4\"}");
    // The journal has five counted lines, the last one without a line feed. Cursor 3 starts at "3"
    // because the empty and the unreadable line take no index. Both 5, the end, and 60, far past
    // it, give nothing.
    const std::vector<std::pair<int64_t, std::vector<std::string>>> cases = {
        {0, {"0", "1", "2\u2028\u2029\u0085", "3", "4"}},
        {3, {"3", "4"}},
        {5, {}},
        {60, {}},
    };
    for (const auto& [cursor, rels] : cases) {
        LandedEvents::setCursor(cursor);
        const auto fresh = LandedEvents::readNew();
        std::vector<std::string> seen;
        if (fresh) {
            EXPECT_EQ(fresh->cursor, cursor);
            for (const auto& line : fresh->lines) seen.push_back(JsonRead::parseObject(line).value_or(JsonRead::Json()).value("rel", "?"));
        }
        EXPECT_EQ(seen, rels) << cursor;
        EXPECT_EQ(LandedEvents::readCursor(), cursor) << "readNew moved the cursor";
    }
    // Nothing but a line that is not UTF-8: nothing new.
    store(LandedEvents::journalURL(), "{\"rel\":\"\xFF\"}\n");
    // The last case left the cursor at 60, which alone would give nothing new and hide what is
    // tested here.
    LandedEvents::setCursor(0);
    EXPECT_EQ(LandedEvents::readNew(), std::nullopt);
}

// A write that was cut short, and a line that is not UTF-8, spoil neither the next
// append nor the trim.
TEST_F(LandedEventsTest, TornAndUnreadableLinesStayAlone)
{
    storeJournal(29997, "{\"abs\":\"\xFF\",\"driveId\":\"d1\",\"rel\":\"bad\"}\n{\"abs\":\"a\",\"dri");
    // Just past the numbered lines. The unreadable line takes no index, so the torn one is next.
    LandedEvents::setCursor(29997);
    // The torn text lacks its line feed, so append has to end that line first; otherwise the new
    // event would be joined to it and lost.
    LandedEvents::append({event(1)});
    auto fresh = LandedEvents::readNew();
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->lines.size(), 2u) << "the torn line, then the new event on its own line";
    EXPECT_EQ(relOf(fresh->lines[1]), "1");
    // Moves past the torn line as well, so a damaged line is handed out once and does not hold up
    // the reader.
    LandedEvents::advanceCursor(*fresh);

    LandedEvents::append({event(2)}); // 30002 lines: trims
    const std::string text = contentsOf(LandedEvents::journalURL());
    EXPECT_EQ(lineFeeds(text), 20001u) << "the newest 20000 events and the unreadable line among them";
    fresh = LandedEvents::readNew();
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->lines.size(), 1u);
    EXPECT_EQ(relOf(fresh->lines[0]), "2");
}

TEST_F(LandedEventsTest, TrimKeepsTheNewestLinesAndMovesTheCursorBack)
{
    struct Case {
        const char* name;
        int lines;
        std::string extra; // after the numbered lines
        int64_t cursor;
        size_t linesAfter;
        int64_t cursorAfter;
        std::string firstRel;
    };
    const std::vector<Case> cases = {
        {"30000 lines stay", 29999, "", 25000, 30000, 25000, "0"},
        {"30001 lines trim", 30000, "", 25000, 20000, 14999, "10001"},
        {"a cursor inside the dropped lines", 30000, "", 5000, 20000, 0, "10001"},
        // 29990 numbered lines, 10 empty ones and the appended line make 30001 lines,
        // 29991 of them dropped or kept.
        {"empty lines count but are neither kept nor dropped", 29990, std::string(10, '\n'), 25000, 20000, 15009,
         "9991"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storeJournal(c.lines, c.extra);
        LandedEvents::setCursor(c.cursor);
        LandedEvents::append({event(99999)});
        const std::string text = contentsOf(LandedEvents::journalURL());
        EXPECT_EQ(lineFeeds(text), c.linesAfter);
        EXPECT_TRUE(text.ends_with("\"99999\",\"size\":99999}\n"));
        EXPECT_EQ(text.find("\n\n"), std::string::npos);
        // Numbering starts at 0, so the first rel left equals the number of events dropped.
        EXPECT_EQ(relOf(text.substr(0, text.find('\n'))), c.firstRel);
        EXPECT_EQ(LandedEvents::readCursor(), c.cursorAfter);
    }
}

// A trim that falls between the reader's readNew and its cursor update: the reader
// still gets every event once.
TEST_F(LandedEventsTest, AdvanceCursorAfterATrim)
{
    storeJournal(30000);
    LandedEvents::setCursor(25000);
    auto fresh = LandedEvents::readNew();
    ASSERT_TRUE(fresh);
    LandedEvents::append({event(30000)}); // 30001 lines: the oldest 10001 go, the cursor moves back
    LandedEvents::advanceCursor(*fresh);
    // The handled lines ended at 30000, and 30000 - 10001 = 19999 is the index of the one unread
    // event. Without the correction the cursor would be cut to the journal's length, 20000, and
    // that event would be skipped.
    EXPECT_EQ(LandedEvents::readCursor(), 19999);
    auto next = LandedEvents::readNew();
    ASSERT_TRUE(next);
    ASSERT_EQ(next->lines.size(), 1u);
    EXPECT_EQ(relOf(next->lines[0]), "30000");

    // A reader that had read more than the trim kept: the events that came with the
    // trim are still ahead of it.
    std::vector<LandedEvent> batch;
    for (int i = 0; i < 30000; ++i) batch.push_back(event(i));
    // The total of trimmed lines stays at 10001 from the first part. That does no harm, since
    // advanceCursor uses only the difference from the total that readNew saw.
    std::remove(LandedEvents::journalURL().c_str());
    LandedEvents::setCursor(0);
    LandedEvents::append(batch);
    fresh = LandedEvents::readNew();
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->lines.size(), 30000u);
    batch.clear();
    for (int i = 40000; i < 40010; ++i) batch.push_back(event(i));
    LandedEvents::append(batch);
    LandedEvents::advanceCursor(*fresh);
    // The append made 30010 lines and dropped 10010, so 0 + 30000 - 10010 = 19990. The stored
    // cursor was 0 and could not move back, so only the trimmed total tells how far the lines
    // moved.
    EXPECT_EQ(LandedEvents::readCursor(), 19990);
    next = LandedEvents::readNew();
    ASSERT_TRUE(next);
    std::vector<std::string> rels;
    for (const auto& line : next->lines) rels.push_back(relOf(line));
    EXPECT_EQ(rels, (std::vector<std::string>{"40000", "40001", "40002", "40003", "40004", "40005", "40006", "40007",
                                              "40008", "40009"}));
}

// Appends that trim again and again while a reader follows the journal: the reader
// sees every event once, in order, each batch as one run.
TEST_F(LandedEventsTest, ConcurrentReaderAndTrimmingWriters)
{
    constexpr int writers = 2;
    constexpr int batches = 12;
    constexpr int batchSize = 500;
    // Already read; the first trim comes with the second batch, another one later.
    storeJournal(29500);
    // The first batch makes exactly 30000 lines and the second 30500, which trims to 20000. The
    // 21st batch after that passes the limit again.
    LandedEvents::setCursor(29500);
    std::atomic<int64_t> consumed{0};
    std::atomic<bool> failed{false};

    std::vector<std::thread> threads;
    for (int writer = 0; writer < writers; ++writer) {
        threads.emplace_back([&, writer] {
            // Each writer takes 2 * batch * 500 as the number of events appended so far: at batch
            // 6 that is 6000, so it waits until 1000 are consumed. Checking failed lets it stop
            // when the reader has given up.
            for (int batch = 0; batch < batches && !failed; ++batch) {
                // Keeps the reader within the lines a trim keeps.
                while (int64_t(writers) * batch * batchSize - consumed > 5000 && !failed)
                    std::this_thread::sleep_for(1ms);
                std::vector<LandedEvent> events;
                for (int i = 0; i < batchSize; ++i) {
                    // Numbers run on across a writer's batches without a gap, so the reader can
                    // notice a lost or repeated event.
                    const int number = batch * batchSize + i;
                    events.push_back({"/media/w" + std::to_string(writer), std::to_string(writer),
                                      std::to_string(number), number, std::nullopt, std::nullopt});
                }
                LandedEvents::append(events);
            }
        });
    }

    // next holds the number expected from each writer, since the two writers' batches may come in
    // any order. previous is the event read just before, kept across reads.
    std::vector<int64_t> next(writers, 0);
    std::optional<std::pair<int, int64_t>> previous;
    std::string failure;
    // A lost event would keep consumed below 12000 for good, so without a deadline the loop might
    // not end.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (consumed < int64_t(writers) * batches * batchSize && failure.empty()) {
        if (std::chrono::steady_clock::now() > deadline) {
            failure = "timed out after " + std::to_string(consumed) + " events";
            break;
        }
        const auto fresh = LandedEvents::readNew();
        if (!fresh) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        for (const auto& line : fresh->lines) {
            const auto object = JsonRead::parseObject(line);
            const auto decoded = object ? LandedEvent::fromJson(*object) : std::nullopt;
            if (!decoded) {
                failure = "undecodable line " + line;
                break;
            }
            const int writer = std::stoi(decoded->driveId);
            const int64_t number = *decoded->size;
            // A higher number than expected means lost events, a lower one a repeated event.
            if (number != next[writer]) {
                failure = "writer " + decoded->driveId + ": expected " + std::to_string(next[writer]) + ", read "
                          + std::to_string(number);
                break;
            }
            // The first event of a batch may follow anything, but 501 must come directly after 500
            // of the same writer. A batch cut in two by the other writer's lines fails here.
            if (number % batchSize != 0 && previous != std::pair(writer, number - 1)) {
                failure = "batch of writer " + decoded->driveId + " split before " + std::to_string(number);
                break;
            }
            ++next[writer];
            previous = std::pair(writer, number);
        }
        std::this_thread::sleep_for(20ms); // handling the lines while the writers go on
        LandedEvents::advanceCursor(*fresh);
        // Counted once the cursor has moved; this is what lets waiting writers go on.
        consumed += int64_t(fresh->lines.size());
    }
    // Must come before the joins: after a failure consumed no longer grows, and a waiting writer
    // would never return.
    failed = !failure.empty();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failure, "");
    EXPECT_LE(lineFeeds(contentsOf(LandedEvents::journalURL())), 30000u);
}

} // namespace
