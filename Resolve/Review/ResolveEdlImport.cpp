/*
 * Parses EDL text in one forward pass over trimmed, non-empty lines. An event line sets the
 * current time, an "@" line opens a comment at that time, and the lines after it are gathered
 * until the next "@" or event line. The time stays in force after a comment, so several comments
 * can share one event.
 */
#include "Resolve/Review/ResolveEdlImport.h"

#include "Platform/Formats/DecimalText.h"
#include "Platform/Formats/IcuRegex.h"
#include "Platform/Formats/Text.h"
#include "Resolve/Review/ResolveMarkerSync.h"

#include <algorithm>

namespace ResolveEdlImport {

namespace {

const IcuRegex& eventLine()
{
    // The groups are event number, three-digit reel, two one-character fields, source in and out,
    // then record in and out, which makes group 7 the record-in.
    static const IcuRegex pattern = *IcuRegex::compile(
        R"(^(\d{3})\s+(\d{3})\s+(\w)\s+(\w)\s+(\d{2}:\d{2}:\d{2}[:;]\d{2})\s+(\d{2}:\d{2}:\d{2}[:;]\d{2})\s+)"
        R"((\d{2}:\d{2}:\d{2}[:;]\d{2})\s+(\d{2}:\d{2}:\d{2}[:;]\d{2})$)");
    return pattern;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The part of a comment's text line before "|C:" (the marker's colour and name fields
// follow it), trimmed; a body the marker side marked to keep its leading "@" gets it back.
std::string textPart(std::string_view line)
{
    static constexpr std::string_view fieldMark = "|C:";
    size_t start = 0;
    while (startsWith(line.substr(start), fieldMark)) start += fieldMark.size();
    const size_t end = line.find(fieldMark, start);
    std::string part = Text::trim(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (startsWith(part, ResolveMarkerSync::bodyMark)) part.erase(0, ResolveMarkerSync::bodyMark.size());
    return part;
}

} // namespace

std::optional<double> timecodeToSeconds(std::string_view timecode, double fps)
{
    static const IcuRegex pattern = *IcuRegex::compile(R"(^(\d{2}):(\d{2}):(\d{2})[:;](\d{2})$)");
    const std::string trimmed = Text::trim(timecode);
    // The pattern checks digit counts, not ranges, so "99:99:99:99" is accepted.
    if (!pattern.search(trimmed)) return std::nullopt;
    std::vector<double> numbers;
    size_t start = 0;
    while (start <= trimmed.size()) {
        const size_t end = std::min(trimmed.find_first_of(":;", start), trimmed.size());
        if (end > start) {
            // Unicode digits pass the pattern but are not numbers here.
            if (const auto number = DecimalText::signedInteger(std::string_view(trimmed).substr(start, end - start)))
                numbers.push_back(static_cast<double>(*number));
        }
        start = end + 1;
    }
    if (numbers.size() != 4) return std::nullopt;
    // For example, "01:02:03:04" at 24 fps is 3723 + 4/24 seconds.
    return (numbers[2] + (numbers[0] * 3600 + numbers[1] * 60)) + numbers[3] / fps;
}

bool isValidTimecode(std::string_view text)
{
    // Unlike timecodeToSeconds, this does not trim, so surrounding spaces make the text invalid.
    static const IcuRegex pattern = *IcuRegex::compile(R"(^\d{2}:\d{2}:\d{2}[:;]\d{2}$)");
    return pattern.search(text);
}

Result parseEdlComments(std::string_view text, std::string_view startTimecode, double fps)
{
    const double start = timecodeToSeconds(startTimecode, fps).value_or(0);
    std::vector<std::string> lines;
    for (const std::string_view line : Text::nonEmptyLines(text)) {
        std::string trimmed = Text::trim(line);
        if (!trimmed.empty()) lines.push_back(std::move(trimmed));
    }

    Result result;
    std::optional<double> currentTime;
    // The header has no increment: each branch advances i itself.
    for (size_t i = 0; i < lines.size();) {
        const std::string& line = lines[i];
        if (startsWith(line, "TITLE:") || startsWith(line, "FCM:")) {
            ++i;
            continue;
        }
        if (const auto groups = eventLine().firstMatchGroups(line)) {
            const auto recordIn = timecodeToSeconds((*groups)[7], fps);
            // A record-in before the start is clamped to 0. An unreadable one clears the time, so
            // the comments below it are ignored instead of taking the previous event's time.
            currentTime = recordIn ? std::optional(std::max(*recordIn - start, 0.0)) : std::nullopt;
            ++i;
            continue;
        }
        if (!startsWith(line, "@") || !currentTime) {
            ++i;
            continue;
        }
        std::string content;
        // Steps past the "@" line, whose own text is not content, and leaves the stopping line for
        // the outer loop. Header prefixes are not checked here, so "TITLE:" inside a comment stays
        // text.
        for (++i; i < lines.size() && !startsWith(lines[i], "@") && !eventLine().search(lines[i]); ++i) {
            const std::string part = textPart(lines[i]);
            if (part.empty()) continue;
            if (!content.empty()) content += ' ';
            content += part;
        }
        if (content.empty()) ++result.skipped;
        else result.comments.push_back({std::move(content), *currentTime});
    }
    return result;
}

} // namespace ResolveEdlImport
