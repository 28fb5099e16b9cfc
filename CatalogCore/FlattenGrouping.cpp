/*
 * Tells a file's kind from its name and folders, and the section and sort key of a date from its
 * day and time. A path passes through kind, which lowercases the name, extension and path once,
 * asks isProxy first and then tries the extension sets in turn. isProxy and hasProxyFolder compare
 * as they are given, so they rely on that lowercasing. The date functions are independent of the
 * kinds.
 */
#include "CatalogCore/FlattenGrouping.h"

#include "Platform/Files/Paths.h"
#include "Platform/Formats/Text.h"
#include "Platform/Process/LocalCalendar.h"

#include <algorithm>
#include <array>
#include <set>

namespace {

using Names = std::set<std::string, std::less<>>;

// Entries in this and the next two sets must be lowercase and without a dot, or the lookup in kind
// misses them.
const Names& videoExtensions()
{
    static const Names names = {"mov", "mp4", "m4v", "mxf", "mkv", "avi", "webm", "mts", "m2ts",
                                "mpg", "mpeg", "braw", "r3d", "rdc", "nev", "ari", "rmf", "crm"};
    return names;
}

const Names& audioExtensions()
{
    static const Names names = {"wav", "aif", "aiff", "bwf", "mp3", "m4a", "flac", "ogg", "opus", "aac", "caf"};
    return names;
}

const Names& stillsExtensions()
{
    static const Names names = {"jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "gif", "webp", "bmp", "dng",
                                "raw", "cr2", "cr3", "nef", "nrw", "arw", "orf", "raf", "rw2", "pef", "srw", "3fr"};
    return names;
}

// Matched anywhere in the lowercased name. The dot in "_lr." ties it to the end of a name part:
// "clip_lr.mp4" matches, "clip_lrx.mp4" does not.
constexpr std::array<std::string_view, 8> proxyNameMarkers = {
    "_proxy", "-proxy", ".proxy", "_lowres", "-lowres", "_lr.", "_h264", "proresproxy"};

// The text after the last dot; nothing for a name without a dot or whose only dot
// leads it (".profile").
std::string_view extension(std::string_view name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    // "clip." gives empty text, which is in none of the sets.
    return name.substr(dot + 1);
}

bool hasProxyFolder(std::string_view loweredPath)
{
    // Compares whole components: "/card/proxy/a.mov" yields "", "card" and then "proxy", a match,
    // while "proxyfiles" is none. A part without a slash after it is the last one and ends the
    // loop.
    while (!loweredPath.empty()) {
        const size_t slash = loweredPath.find('/');
        const std::string_view component = loweredPath.substr(0, slash);
        if (component == "proxy" || component == "proxies") return true;
        loweredPath = slash == std::string_view::npos ? std::string_view{} : loweredPath.substr(slash + 1);
    }
    return false;
}

bool isProxy(std::string_view loweredExtension, std::string_view loweredName, std::string_view loweredPath)
{
    return loweredExtension == "lrv"
        || std::any_of(proxyNameMarkers.begin(), proxyNameMarkers.end(),
                       [&](std::string_view marker) { return loweredName.find(marker) != std::string_view::npos; })
        || hasProxyFolder(loweredPath);
}

} // namespace

namespace FlattenGrouping {

FlattenFileKind kind(std::string_view path)
{
    return kind(Paths::lastComponent(path), path);
}

FlattenFileKind kind(std::string_view name, std::string_view path)
{
    const std::string loweredName = Text::lowercased(name);
    const std::string loweredExtension = Text::lowercased(extension(name));
    std::string loweredPath = Text::lowercased(path);
    std::replace(loweredPath.begin(), loweredPath.end(), '\\', '/');

    // Must come before the extension sets, or "clip_proxy.mov" would count as video.
    if (isProxy(loweredExtension, loweredName, loweredPath)) return FlattenFileKind::proxies;
    // The two suffix tests add names such as ".braw", for which extension gives nothing.
    if (videoExtensions().contains(loweredExtension) || loweredName.ends_with(".rdc") || loweredName.ends_with(".braw"))
        return FlattenFileKind::video;
    if (audioExtensions().contains(loweredExtension)) return FlattenFileKind::audio;
    if (stillsExtensions().contains(loweredExtension)) return FlattenFileKind::stills;
    return FlattenFileKind::other;
}

std::string dateSection(std::optional<Date> modifiedAt, Date now, const Calendar& calendar)
{
    using std::chrono::sys_days;
    if (!modifiedAt) return "Unknown date";
    const auto day = calendar.day(*modifiedAt);
    const auto today = calendar.day(now);
    if (day == today) return "Today";
    // Subtracting on sys_days carries over month and year ends: the day before 1 March 2025 is 28
    // February.
    if (sys_days{day} == sys_days{today} - std::chrono::days{1}) return "Yesterday";
    return LocalCalendar::mediumDateText(day);
}

double dateSortKey(std::optional<Date> modifiedAt)
{
    // A date before 1970 gives a positive key and so sorts after files without a date.
    return modifiedAt ? -Clock::secondsSince1970(*modifiedAt) : 0.0;
}

} // namespace FlattenGrouping
