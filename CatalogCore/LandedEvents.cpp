#include "CatalogCore/LandedEvents.h"

#include "Platform/FileLock.h"
#include "Platform/Files.h"
#include "Platform/JsonWriter.h"
#include "Platform/Paths.h"
#include "Platform/Text.h"
#include "Support/StavraSupportPaths.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace LandedEvents {

namespace {

constexpr size_t trimAbove = 30000; // lines, empty ones included
constexpr size_t keptAfterTrim = 20000; // non-empty lines

// The length of the line end at the start of `rest`, 0 when there is none: line feed,
// carriage return with or without a line feed, U+0085, U+2028 and U+2029.
size_t lineEndLength(std::string_view rest)
{
    if (rest.starts_with("\r\n")) return 2;
    if (rest.starts_with('\n') || rest.starts_with('\r')) return 1;
    if (rest.starts_with("\xC2\x85")) return 2;
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;
    return 0;
}

// Calls `visit` with every line of the text until it returns false; text after the
// last line end is a line, an empty rest is none.
template <typename Visit>
void forEachLine(std::string_view text, Visit visit)
{
    size_t start = 0;
    for (size_t i = 0; i < text.size();) {
        // Every line end begins with one of these bytes.
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool mayEnd = byte == '\n' || byte == '\r' || byte == 0xC2 || byte == 0xE2;
        const size_t end = mayEnd ? lineEndLength(text.substr(i)) : 0;
        if (end == 0) {
            ++i;
            continue;
        }
        if (!visit(text.substr(start, i - start))) return;
        i += end;
        start = i;
    }
    if (start < text.size()) visit(text.substr(start));
}

size_t countLines(std::string_view text, size_t limit)
{
    size_t count = 0;
    forEachLine(text, [&](std::string_view) { return ++count < limit; });
    return count;
}

std::vector<std::string_view> nonEmptyLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    lines.reserve(512);
    forEachLine(text, [&](std::string_view line) {
        if (!line.empty()) lines.push_back(line);
        return true;
    });
    return lines;
}

// The journal as text; nothing when it is missing, unreadable or not UTF-8.
std::optional<std::string> readJournal()
{
    std::string text;
    if (!Files::readAll(journalURL(), text) || !Text::isValidUTF8(text)) return std::nullopt;
    return text;
}

// The caller holds the lock.
void storeCursor(int64_t cursor) { Files::atomicReplace(cursorURL(), std::to_string(cursor)); }

void trimLocked()
{
    const auto text = readJournal();
    if (!text || countLines(*text, trimAbove + 1) <= trimAbove) return;
    const auto lines = nonEmptyLines(*text);
    const size_t kept = std::min(lines.size(), keptAfterTrim);
    const size_t dropped = lines.size() - kept;
    std::string joined;
    for (auto line = lines.end() - static_cast<ptrdiff_t>(kept); line != lines.end(); ++line)
        joined.append(*line).push_back('\n');
    // While the old journal stands the reader's cursor still fits it.
    if (!Files::atomicReplace(journalURL(), joined)) return;
    storeCursor(std::max<int64_t>(0, readCursor() - static_cast<int64_t>(dropped)));
}

} // namespace

std::string journalURL() { return Paths::join(StavraSupportPaths::primaryRoot(), "orvo-landed-events.jsonl"); }
std::string cursorURL() { return Paths::join(StavraSupportPaths::primaryRoot(), "orvo-landed-events.cursor"); }
std::string lockURL() { return journalURL() + ".lock"; }

void append(const std::vector<LandedEvent>& events)
{
    if (events.empty()) return;
    std::string batch;
    batch.reserve(events.size() * 160);
    for (const auto& event : events) {
        // The writer escapes U+0085, U+2028 and U+2029, which would end the line early.
        const auto line = JsonWriter::serialize(event.toJson());
        if (!line) continue;
        batch.append(*line).push_back('\n');
    }
    const std::string journal = journalURL();
    Files::createDirectories(Paths::parent(journal));
    FileLock lock(lockURL());
    // A failed write leaves the journal as it was, so it needs no trim either.
    if (!Files::appendAll(journal, batch)) return;
    trimLocked();
}

std::optional<NewLines> readNew()
{
    FileLock lock(lockURL(), FileLock::Mode::shared);
    const auto text = readJournal();
    if (!text) return std::nullopt;
    const int64_t cursor = readCursor();
    const auto lines = nonEmptyLines(*text);
    if (cursor >= static_cast<int64_t>(lines.size())) return std::nullopt;
    return NewLines{{lines.begin() + cursor, lines.end()}, cursor};
}

int64_t readCursor()
{
    std::string contents;
    if (!Files::readAll(cursorURL(), contents)) return 0;
    const std::string trimmed = Text::trim(contents);
    std::string_view text = trimmed;
    if (text.starts_with('+')) text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return 0;
    return std::max<int64_t>(0, value);
}

void setCursor(int64_t cursor)
{
    FileLock lock(lockURL());
    storeCursor(cursor);
}

void advanceCursor(int64_t count)
{
    FileLock lock(lockURL());
    int64_t cursor = readCursor();
    cursor = count > INT64_MAX - cursor ? INT64_MAX : std::max<int64_t>(0, cursor + count);
    // A trim after the reader's readNew may have dropped lines it had already read; the
    // cursor then must not overshoot the lines that are left.
    if (const auto text = readJournal())
        cursor = std::min(cursor, static_cast<int64_t>(nonEmptyLines(*text).size()));
    storeCursor(cursor);
}

} // namespace LandedEvents
