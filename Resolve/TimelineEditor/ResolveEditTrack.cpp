/*
 * Finds a track's kind with a single map lookup that never inserts an unknown id.
 */
#include "Resolve/TimelineEditor/ResolveEditTrack.h"

std::optional<ResolveTrackKind> kindOf(const ResolveEditTracks& tracks, const std::string& trackId)
{
    const auto found = tracks.find(trackId);
    if (found == tracks.end()) return std::nullopt;
    return found->second.kind;
}
