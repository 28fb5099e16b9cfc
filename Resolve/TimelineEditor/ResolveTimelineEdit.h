// The timeline editor's model: a document turned into a flat list of keyed clips, the
// links that tie a media clip's picture to its sound, the clips under a frame, and the
// records an edited list leaves the library as. The edits themselves are in
// ResolveEditOperations.h. Everything here is a pure function over value lists, safe
// from any thread; the one shared datum is the process-wide key counter behind nextKey.
#pragma once

#include "Resolve/TimelineEditor/ResolveEditClip.h"
#include "Resolve/TimelineEditor/ResolveEditTrack.h"
#include "Resolve/TimelineEditor/ResolveTimelineDoc.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ResolveTimelineEdit {

// A new clip key, "c1" for the first drawn in the process, then "c2", ...; never reset,
// so keys never repeat within a run (and mean nothing across runs). Every key the
// editor hands out is drawn here.
std::string nextKey();

// The document's tracks of a known kind, in document order.
std::vector<ResolveEditTrack> tracks(const ResolveTimelineDoc& doc);

// One clip per document clip, in track then clip order, each with a new key. A video or
// audio clip with sourceIn and mediaName gets the link "<mediaName>|<start>|<duration>",
// kept only when clips with that link lie on at least one track whose kind begins with
// "v" and one whose kind begins with "a": picture and sound of one shot become one
// linked group, look-alikes on tracks of one kind stay apart.
std::vector<ResolveEditClip> initialClips(const ResolveTimelineDoc& doc);

// The clips other than transitions that cover the frame, topmost video track first,
// then lower video tracks, audio tracks from the first down, subtitles, and last the
// clips on tracks missing from `tracks`; list order among clips of equal rank.
std::vector<ResolveEditClip> clipsAt(const std::vector<ResolveEditClip>& clips, const ResolveEditTracks& tracks,
                                     int64_t frame);

// The clip whose picture shows at the frame: the first of clipsAt that lies on a video
// track, is enabled and is a media clip.
std::optional<ResolveEditClip> pictureAt(const std::vector<ResolveEditClip>& clips, const ResolveEditTracks& tracks,
                                         int64_t frame);

// The enabled media clips on audio tracks that cover the frame, in list order.
std::vector<ResolveEditClip> audioAt(const std::vector<ResolveEditClip>& clips, const ResolveEditTracks& tracks,
                                     int64_t frame);

// True when two clips of one track share a frame; transitions do not count, clips that
// only touch do not overlap, disabled clips count like enabled ones.
bool overlaps(const std::vector<ResolveEditClip>& clips);

// The keys of the linked group of the first clip with this key, in list order: empty
// when there is no such clip, just the key when the clip has no link.
std::vector<std::string> groupKeys(const std::vector<ResolveEditClip>& clips, const std::string& key);

// One record per clip, in list order, with the members "key", "source_clip_id",
// "track_id", "start", "duration", "enabled" and "source_in" (null when absent).
std::vector<nlohmann::json> editedClips(const std::vector<ResolveEditClip>& clips);

} // namespace ResolveTimelineEdit
