// Reads review comments back out of a marker EDL that DaVinci Resolve exports: under
// each event line, a line beginning with "@" opens a comment whose following text lines
// are its content, timed at the event's record-in relative to the timeline's start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ResolveEdlImport {

struct ImportedComment {
    std::string content; // the text lines joined with single spaces
    double startTime = 0; // seconds from the timeline's start, never negative

    bool operator==(const ImportedComment&) const = default;
};

struct Result {
    std::vector<ImportedComment> comments;
    int64_t skipped = 0; // comment blocks under a valid event that had no text

    bool operator==(const Result&) const = default;
};

// Every timecode is read at `fps`; an unreadable start timecode counts as 0.
Result parseEdlComments(std::string_view text, std::string_view startTimecode, double fps);
// "hh:mm:ss:ff" (or ";ff") in seconds after trimming, without drop-frame correction.
std::optional<double> timecodeToSeconds(std::string_view timecode, double fps);
bool isValidTimecode(std::string_view text);

} // namespace ResolveEdlImport
