/*
 * Converts track kinds to text and back; parsing compares the input with rawValue of each listed
 * kind, so both directions share one spelling, and unmatched text gives nullopt.
 */
#include "Resolve/TimelineEditor/ResolveTrackKind.h"

std::string_view rawValue(ResolveTrackKind kind)
{
    switch (kind) {
    case ResolveTrackKind::video:
        return "video";
    case ResolveTrackKind::audio:
        return "audio";
    case ResolveTrackKind::subtitle:
        return "subtitle";
    }
    return "";
}

std::optional<ResolveTrackKind> resolveTrackKind(std::string_view raw)
{
    for (const auto kind : {ResolveTrackKind::video, ResolveTrackKind::audio, ResolveTrackKind::subtitle}) {
        if (raw == rawValue(kind)) return kind;
    }
    return std::nullopt;
}
