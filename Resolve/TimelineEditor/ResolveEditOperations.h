// The timeline editor's edits: cut at the playhead, lift, ripple delete, ripple trim of
// a clip's head or tail, enable and disable, and dragging a clip or one of its edges
// with snapping. Each takes the current clip list and returns a new one, keeping the
// order of the list (the right half of a cut follows its left half); none changes its
// input. An edit that cannot be made throws ResolveEditError with a message for the
// user, before anything has changed. Only blade draws keys (ResolveTimelineEdit::nextKey).
// Any thread may call these.
#pragma once

#include "Resolve/TimelineEditor/ResolveDragKind.h"
#include "Resolve/TimelineEditor/ResolveEditClip.h"
#include "Resolve/TimelineEditor/ResolveEditResult.h"
#include "Resolve/TimelineEditor/ResolveEditTrack.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ResolveTimelineEdit {

using ClipKeys = std::set<std::string>;

// Cuts every clip other than a transition that `frame` lies strictly inside and that
// `only` allows (absent: all; empty: none). The left half keeps the clip's key and link;
// the right half gets a new key, and the right halves of one linked group share a new
// link, the old one + "#" + a newly drawn key. Throws when nothing was cut.
ResolveEditResult blade(const std::vector<ResolveEditClip>& clips, int64_t frame,
                        const std::optional<ClipKeys>& only = std::nullopt);

// The list without the clips with these keys, leaving their gap. Never throws.
ResolveEditResult lift(const std::vector<ResolveEditClip>& clips, const ClipKeys& keys);

// Removes the clips with these keys and closes the range they spanned, from the first
// start to the last end, on every track: each clip starting at or after its end moves
// left by its length. Throws when no key matches or when a clip of another track
// across that range would be run over; the playhead goes to the range's start.
ResolveEditResult rippleDelete(const std::vector<ResolveEditClip>& clips, const ClipKeys& keys);

// What a ripple trim at `frame` acts on: the anchor clip, and the keys it trims.
struct TrimTargets {
    ResolveEditClip anchor;
    ClipKeys keys;
};

// The anchor is the clip under the playhead keyed `selected`, else the first video media
// clip under it, else the topmost clip under it; the keys are its linked group plus every
// clip under the playhead that starts and ends with it. Nothing when no clip covers
// `frame`.
std::optional<TrimTargets> trimTargets(const std::vector<ResolveEditClip>& clips, const ResolveEditTracks& tracks,
                                       int64_t frame, const std::optional<std::string>& selected = std::nullopt);

// Removes the frames before the playhead from the anchor and its targets and closes the
// gap; the playhead goes to the anchor's start. Throws when no clip covers `frame`, when
// `frame` is the anchor's first frame or would leave a target without frames, or when
// closing the gap would run over a clip of another track.
ResolveEditResult rippleTrimStart(const std::vector<ResolveEditClip>& clips, const ResolveEditTracks& tracks,
                                  int64_t frame, const std::optional<std::string>& selected = std::nullopt);

// Removes the frames from the playhead on, as rippleTrimStart does for the head; the
// playhead stays at `frame`, the anchor's new end.
ResolveEditResult rippleTrimEnd(const std::vector<ResolveEditClip>& clips, const ResolveEditTracks& tracks,
                                int64_t frame, const std::optional<std::string>& selected = std::nullopt);

// Inverts `enabled` of each clip with one of these keys, each on its own. Never throws.
ResolveEditResult toggleEnabled(const std::vector<ResolveEditClip>& clips, const ClipKeys& keys);

// Moves the grabbed clip's linked group, or trims the grabbed edge of every member, by
// `deltaFrames`, after snapping the moving edge to the nearest point within `snapFrames`
// (0, the playhead, the starts and ends of the clips outside the group; the earlier
// point wins a tie) and clamping so that no member starts before frame 0, shrinks below
// one frame or reaches beyond its source range (minIn, maxOut), nor ends beyond the
// frame range. A move takes the grabbed clip alone to `targetTrack` when that is of the
// same kind as its track. Returns the list unchanged when `grabbed` names no clip; the
// result is not tested for overlaps. Never throws.
std::vector<ResolveEditClip> drag(const std::vector<ResolveEditClip>& clips, ResolveDragKind kind,
                                  const std::string& grabbed, int64_t deltaFrames, int64_t snapFrames,
                                  int64_t playhead, const std::optional<std::string>& targetTrack,
                                  const ResolveEditTracks& tracks);

} // namespace ResolveTimelineEdit
