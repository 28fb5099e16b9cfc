// Clips and tracks for the timeline editor's tests.
#pragma once

#include "Resolve/TimelineEditor/ResolveEditClip.h"
#include "Resolve/TimelineEditor/ResolveEditTrack.h"

#include <optional>
#include <string>
#include <vector>

// The number of a key drawn by ResolveTimelineEdit::nextKey ("c12" gives 12).
inline int64_t keyNumber(const std::string& key)
{
    return std::stoll(key.substr(1));
}

// A media clip; on a track whose id starts with "A" an audio clip, else a video clip.
inline ResolveEditClip clip(const char* key, const char* trackId, int64_t start, int64_t duration,
                            std::optional<int64_t> sourceIn = 0)
{
    ResolveEditClip made;
    made.key = key;
    made.sourceClipId = std::string("doc-") + key;
    made.mediaId = "m";
    made.trackId = trackId;
    made.kind = trackId[0] == 'A' ? "audio" : "video";
    made.name = key;
    made.start = start;
    made.duration = duration;
    made.sourceIn = sourceIn;
    return made;
}

inline ResolveEditClip transition(const char* key, const char* trackId, int64_t start, int64_t duration)
{
    auto made = clip(key, trackId, start, duration, std::nullopt);
    made.kind = "transition";
    return made;
}

// Video tracks V1 and V2 (V2 above), audio tracks A1 and A2, subtitle track S1.
inline ResolveEditTracks standardTracks()
{
    ResolveEditTracks tracks;
    for (const auto& track : std::vector<ResolveEditTrack>{{"V1", ResolveTrackKind::video, 1, "V1"},
                                                           {"V2", ResolveTrackKind::video, 2, "V2"},
                                                           {"A1", ResolveTrackKind::audio, 1, "A1"},
                                                           {"A2", ResolveTrackKind::audio, 2, "A2"},
                                                           {"S1", ResolveTrackKind::subtitle, 1, "S1"}})
        tracks.emplace(track.id, track);
    return tracks;
}
