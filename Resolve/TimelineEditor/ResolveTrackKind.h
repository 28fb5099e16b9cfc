// The kinds of timeline track the editor knows; a track of any other kind has none.
#pragma once

#include <optional>
#include <string_view>

enum class ResolveTrackKind { video, audio, subtitle };

// "video", "audio" or "subtitle".
std::string_view rawValue(ResolveTrackKind kind);
// Exact and case-sensitive: "Video" has no kind.
std::optional<ResolveTrackKind> resolveTrackKind(std::string_view raw);
