/*
 * Keeps the journal, the reader's cursor and a running total of trimmed lines in step under one
 * lock. append raises the total and moves the cursor back when the journal trims; readNew hands
 * out the lines past the cursor with the total at that moment. advanceCursor compares that total
 * with the current one to find where the handled lines now end.
 */
#include "CatalogCore/LandedEvents.h"

#include "Platform/Files/FileLock.h"
#include "Platform/Files/Files.h"
#include "Platform/Files/JsonLinesJournal.h"
#include "Platform/Files/Paths.h"
#include "Platform/Formats/Text.h"
#include "Support/StavraSupportPaths.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace LandedEvents {

namespace {

// Past 30000 lines, empty ones included, the newest 20000 events stay.
JsonLinesJournal journal() { return {journalURL(), {30000, 20000, true}}; }

// A file holding one decimal count; 0 when missing, unreadable or negative.
int64_t readCount(const std::string& path)
{
    std::string contents;
    if (!Files::readAll(path, contents)) return 0;
    const std::string trimmed = Text::trim(contents);
    std::string_view text = trimmed;
    // from_chars accepts a minus sign but no plus sign, so "+7" is read without it.
    if (text.starts_with('+')) text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one number: "12abc" ends early and a value beyond int64 is out of
    // range, so both give 0.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return 0;
    return std::max<int64_t>(0, value);
}

// The caller holds the lock.
void storeCursor(int64_t cursor) { Files::atomicReplace(cursorURL(), std::to_string(cursor)); }

} // namespace

std::string journalURL() { return Paths::join(StavraSupportPaths::primaryRoot(), "orvo-landed-events.jsonl"); }
std::string cursorURL() { return Paths::join(StavraSupportPaths::primaryRoot(), "orvo-landed-events.cursor"); }
std::string trimmedURL() { return Paths::join(StavraSupportPaths::primaryRoot(), "orvo-landed-events.trimmed"); }
std::string lockURL() { return journal().lockPath(); }

void append(const std::vector<LandedEvent>& events)
{
    if (events.empty()) return; // not even the support root is made
    std::vector<nlohmann::json> records;
    records.reserve(events.size());
    for (const auto& event : events) records.push_back(event.toJson());
    journal().append(records, [](size_t dropped) {
        const auto lines = static_cast<int64_t>(dropped);
        Files::atomicReplace(trimmedURL(), std::to_string(readCount(trimmedURL()) + lines));
        // With 10001 lines dropped, a cursor of 25000 becomes 14999 and one of 5000 becomes 0. The
        // lock is already held here, hence storeCursor and not setCursor, which takes it.
        storeCursor(std::max<int64_t>(0, readCursor() - lines));
    });
}

std::optional<NewLines> readNew()
{
    FileLock lock(lockURL(), FileLock::Mode::shared);
    auto lines = journal().records();
    if (!lines) return std::nullopt;
    const int64_t cursor = readCursor();
    // This also keeps the erase below within the lines when the cursor lies past the end.
    if (cursor >= static_cast<int64_t>(lines->size())) return std::nullopt;
    lines->erase(lines->begin(), lines->begin() + cursor);
    return NewLines{std::move(*lines), cursor, readCount(trimmedURL())};
}

int64_t readCursor() { return readCount(cursorURL()); }

void setCursor(int64_t cursor)
{
    FileLock lock(lockURL());
    storeCursor(cursor);
}

void advanceCursor(const NewLines& handled)
{
    FileLock lock(lockURL());
    // Trims since readNew dropped lines from the front, the handled ones' place with them.
    const int64_t droppedSince = std::max<int64_t>(0, readCount(trimmedURL()) - handled.trimmed);
    int64_t cursor = handled.cursor + static_cast<int64_t>(handled.lines.size()) - droppedSince;
    const auto lines = journal().records();
    // Below 0 means that trims dropped unread lines too; reading then goes on at the oldest line
    // left.
    cursor = std::clamp<int64_t>(cursor, 0, lines ? static_cast<int64_t>(lines->size()) : 0);
    storeCursor(cursor);
}

} // namespace LandedEvents
