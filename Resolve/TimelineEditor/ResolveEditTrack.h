// One timeline track as the editor sees it. Callers key these by id into the map the
// editor's queries and edits take; a clip whose track is missing from that map lies on a
// track of no kind.
#pragma once

#include "Resolve/TimelineEditor/ResolveTrackKind.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

struct ResolveEditTrack {
    std::string id;
    ResolveTrackKind kind = ResolveTrackKind::video;
    int64_t index = 0; // number among the tracks of its kind; a higher video track lies above
    std::string label;

    bool operator==(const ResolveEditTrack&) const = default;
};

// Track id to track.
using ResolveEditTracks = std::unordered_map<std::string, ResolveEditTrack>;

// The kind of the track with this id; nothing when `tracks` lacks it.
std::optional<ResolveTrackKind> kindOf(const ResolveEditTracks& tracks, const std::string& trackId);
