/*
 * Converts comments and marked sections into one list of intermediate entries, sorts it by frame,
 * then shifts entries that collide so that no two markers share a frame. buildMarkersFromPayload
 * drives this: it settles the frame rate once, turns times into frames with secondsToFrame, and
 * takes names and notes from the format functions, which pass free text through clean. No state is
 * kept between calls, but the dates in notes depend on the process's time zone.
 */
#include "Resolve/Review/ResolveMarkerSync.h"

#include "Platform/Formats/Iso8601.h"
#include "Platform/Formats/Text.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace ResolveMarkerSync {

namespace {

// An entry before frames are made unique. The color is only a view, which holds because it points
// at the header's constants; it becomes an owned string when the marker is built.
struct Raw {
    int64_t frame;
    int64_t duration;
    std::string_view color;
    std::string name;
    std::string note;
    std::string customData;
    int priority; // at one frame: comments, then stricken, then used sections
};

// One line of note text: every line break (LF, CR, CR LF, VT, FF, NEL, U+2028, U+2029)
// becomes a space, so that nothing written here splits a line of the exported EDL, and
// vertical bars, the EDL's field mark, are removed.
std::string clean(const std::optional<std::string>& text)
{
    std::string out;
    const std::string_view in = text ? std::string_view(*text) : std::string_view();
    for (size_t at = 0; at < in.size();) {
        const std::string_view rest = in.substr(at);
        // The pair CR LF has to be tested before the single bytes, or "Ann\r\nSmith" would get two
        // spaces.
        if (rest.substr(0, 2) == "\r\n" || rest.substr(0, 2) == "\xC2\x85") {
            out += ' ';
            at += 2;
        } else if (rest.substr(0, 3) == "\xE2\x80\xA8" || rest.substr(0, 3) == "\xE2\x80\xA9") {
            out += ' ';
            at += 3;
        } else {
            // Copying byte by byte keeps other UTF-8 characters whole, since no byte of a
            // multi-byte sequence equals an ASCII character.
            const char c = in[at++];
            if (c == '\n' || c == '\r' || c == '\v' || c == '\f') out += ' ';
            else if (c != '|') out += c;
        }
    }
    return Text::trim(out);
}

// A missing or unreadable date leaves the author alone on the line, so the note still opens with
// "@".
std::string formatCommentDateLine(const ResolveMarkerComment& comment)
{
    const std::string author = "@" + formatCommentAuthor(comment);
    if (!comment.created_at) return author;
    const auto date = Iso8601::parse(*comment.created_at);
    if (!date) return author;
    // "MMM d h:mm a" in US English, in the process's time zone.
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Floor drops the fraction towards the past, also for times before 1970, where a plain cast
    // would round up.
    const time_t seconds = static_cast<time_t>(
        std::chrono::floor<std::chrono::seconds>(date->time_since_epoch()).count());
    std::tm local{};
    localtime_r(&seconds, &local);
    // Hours 0 and 12 both show as 12, and 15 shows as 3.
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char minutes[3];
    std::snprintf(minutes, sizeof minutes, "%02d", local.tm_min);
    return author + " , " + months[local.tm_mon] + " " + std::to_string(local.tm_mday) + " " + std::to_string(hour12)
           + ":" + minutes + (local.tm_hour < 12 ? " AM" : " PM");
}

// Only the exact text "stricken" gives TAKE OUT; an absent type or "Stricken" gives USE.
std::string formatSectionMarkerNote(const ResolveMarkedSection& section)
{
    const std::string text = clean(section.section_text);
    const std::string label = section.section_type == "stricken" ? "TAKE OUT" : "USE";
    return text.empty() ? label : label + ": " + text;
}

} // namespace

std::optional<int64_t> secondsToFrame(double seconds, double fps)
{
    const double frame = std::round(seconds * fps);
    constexpr double limit = 9223372036854775808.0; // 2^63
    // The upper bound is exclusive because INT64_MAX has no exact double and 2^63 itself does not
    // fit. The test must precede the cast, which is undefined for values out of range.
    if (!std::isfinite(frame) || frame < -limit || frame >= limit) return std::nullopt;
    return static_cast<int64_t>(frame);
}

double normalizeMarkerSeconds(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds)) return std::numeric_limits<double>::quiet_NaN();
    // The limit itself still counts as seconds: 100000 stays, while 120000 becomes 120.
    return std::fabs(*seconds) > 100000 ? *seconds / 1000 : *seconds;
}

// The differing prefixes keep a comment and a section with the same id apart.
std::string commentCustomData(std::string_view id)
{
    return "stavra:comment:" + std::string(id);
}

std::string sectionCustomData(std::string_view id)
{
    return "stavra:section:" + std::string(id);
}

std::string formatCommentAuthor(const ResolveMarkerComment& comment)
{
    // The name opens the note's "@" line and names the marker, so it is folded to one
    // line like the note's body.
    for (const std::optional<std::string>* name : {&comment.client_name, &comment.author_name}) {
        // The test for empty comes after folding, so a client name of blanks gives way to the
        // author name.
        std::string folded = clean(*name);
        if (!folded.empty()) return folded;
    }
    return "Comment";
}

std::string formatCommentMarkerNote(const ResolveMarkerComment& comment)
{
    std::string note = formatCommentDateLine(comment);
    const std::string body = clean(comment.content);
    if (!body.empty()) {
        // A body that already starts with the mark gets a second one, so taking one mark off gives
        // back the original text in either case. front() needs the non-empty body checked above.
        const bool ambiguous = body.front() == '@' || body.starts_with(bodyMark);
        note += "\n" + (ambiguous ? std::string(bodyMark) : std::string()) + body;
    }
    const std::string attachment = clean(comment.attachment_name);
    if (!attachment.empty()) note += "\nAttachment: " + attachment;
    return note;
}

std::vector<ResolveTimelineMarker> buildMarkersFromPayload(const ResolveMarkersPayload& payload,
                                                           std::optional<double> fps)
{
    const double rate = fps ? *fps : payload.frame_rate.value_or(defaultFPS);
    const auto durationBetween = [](int64_t start, int64_t end) -> int64_t {
        // A marker lasts at least one frame, even when its end equals or precedes its start.
        if (end <= start) return 1;
        // Both fit 64 bits; their difference need not.
        const uint64_t frames = static_cast<uint64_t>(end) - static_cast<uint64_t>(start);
        return frames > INT64_MAX ? INT64_MAX : static_cast<int64_t>(frames);
    };

    std::vector<Raw> entries;
    for (const ResolveMarkerComment& comment : payload.comments) {
        // The choice goes by presence alone: a start_time that is present but not finite drops the
        // comment even if timestamp is usable.
        const std::optional<double> time = comment.start_time ? comment.start_time : comment.timestamp;
        if (!time || !std::isfinite(*time)) continue;
        const auto start = secondsToFrame(*time, rate);
        if (!start) continue;
        // Without a finite end_time the end equals the start, giving duration 1; an end that does
        // not fit 64 bits gives 1 as well.
        std::optional<int64_t> end = start;
        if (comment.end_time && std::isfinite(*comment.end_time)) end = secondsToFrame(*comment.end_time, rate);
        entries.push_back({*start, end ? durationBetween(*start, *end) : 1,
                           comment.completed == true ? usedColor : commentColor, formatCommentAuthor(comment),
                           formatCommentMarkerNote(comment), commentCustomData(comment.id), 0});
    }
    for (const ResolveMarkedSection& section : payload.marked_sections) {
        const double s = normalizeMarkerSeconds(section.start_time);
        const double e = normalizeMarkerSeconds(section.end_time);
        // NaN has to go before std::max below, whose comparisons with NaN are false and would let
        // an unusable time through or hide it.
        if (std::isnan(s) || std::isnan(e)) continue;
        // A section from -2 s to 3 s at 1 fps starts at frame 0 and lasts 3 frames, because the
        // start is clamped before the duration is taken.
        const auto start = secondsToFrame(std::max(s, 0.0), rate);
        const auto end = secondsToFrame(std::max(s, e), rate);
        if (!start || !end) continue;
        const bool stricken = section.section_type == "stricken";
        entries.push_back({*start, durationBetween(*start, *end), stricken ? strickenColor : usedColor,
                           stricken ? "Stricken" : "Used", formatSectionMarkerNote(section),
                           sectionCustomData(section.id), stricken ? 1 : 2});
    }

    // Stability keeps payload order among entries equal in both frame and priority.
    std::stable_sort(entries.begin(), entries.end(), [](const Raw& a, const Raw& b) {
        return a.frame != b.frame ? a.frame < b.frame : a.priority < b.priority;
    });
    std::vector<ResolveTimelineMarker> markers;
    markers.reserve(entries.size());
    // Starting at -1 makes 0 the lowest frame given out, so an entry at frame -24 lands on 0.
    int64_t previous = -1;
    for (Raw& entry : entries) {
        if (entry.frame <= previous && previous == INT64_MAX) break; // no free frame left
        // Frames 24, 24, 25 become 24, 25, 26: a shifted entry can push the next one on. The
        // duration stays as computed.
        const int64_t frame = entry.frame > previous ? entry.frame : previous + 1;
        markers.push_back({frame, entry.duration, std::string(entry.color), std::move(entry.name),
                           std::move(entry.note), std::move(entry.customData)});
        previous = frame;
    }
    return markers;
}

} // namespace ResolveMarkerSync
