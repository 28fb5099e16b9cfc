/*
 * Turns one clip list into the next for cutting, removing, trimming, switching and dragging clips,
 * working on copies so that a throw leaves the caller's list as it was. The ripple edits share a
 * path: find the affected frames, shorten or remove clips, shift what follows through `ripple`,
 * then refuse the result if `overlaps` finds a collision. Both ripple trims take their clips from
 * `trimTargets` and leave the work to `trimAndClose`. A drag settles on one offset, snapped first
 * and clamped second, and applies it to the whole linked group. The key counter behind `nextKey`
 * is the one piece of state used between calls.
 */
#include "Resolve/TimelineEditor/ResolveEditOperations.h"

#include "Resolve/TimelineEditor/FrameMath.h"
#include "Resolve/TimelineEditor/ResolveEditError.h"
#include "Resolve/TimelineEditor/ResolveTimelineEdit.h"

#include <algorithm>
#include <map>

namespace ResolveTimelineEdit {

namespace {

// The tests hold their own copies of these six texts and compare them exactly, so a reworded
// message has to change in both places.
const char* const nothingToCut = "Move the playhead over a clip to cut it.";
const char* const nothingSelected = "Select a clip first.";
const char* const deleteRunsOver = "Can\u2019t ripple: another track has a clip across that range. Lift it instead (\u232B).";
const char* const noClipUnderPlayhead = "Put the playhead over a clip.";
// Covers two refusals: the playhead on the anchor's first frame, and a cut that would use up a
// target's whole length.
const char* const playheadNotInside = "The playhead must be inside the clip.";
const char* const trimRunsOver = "Can\u2019t ripple: another track has a clip across that range.";

bool contains(const ClipKeys& keys, const std::string& key)
{
    return keys.find(key) != keys.end();
}

// The list with every clip not in `keep` that starts at or after `from` moved by
// `delta`, on all tracks at once.
std::vector<ResolveEditClip> ripple(std::vector<ResolveEditClip> clips, int64_t from, int64_t delta,
                                    const ClipKeys& keep)
{
    for (auto& clip : clips) {
        // A clip that starts before `from` stays put even when it reaches past it, so a shifted
        // clip can land on it; callers therefore test the result with `overlaps`.
        if (!contains(keep, clip.key) && clip.start >= from) clip.start = FrameMath::sum(clip.start, delta);
    }
    return clips;
}

// Takes `cut` frames off every target of a ripple trim, its head or its tail, and
// closes the gap behind the anchor. A target the cut would leave without frames (a
// linked partner shortened by an earlier cut) refuses the trim: the list would no longer
// describe clips.
std::vector<ResolveEditClip> trimAndClose(const std::vector<ResolveEditClip>& clips, const TrimTargets& targets,
                                          int64_t cut, bool fromHead)
{
    // With a cut of 80 a target of 80 frames is refused as well as a shorter one, since it would
    // end with a duration of 0.
    for (const auto& clip : clips) {
        if (contains(targets.keys, clip.key) && clip.duration <= cut) throw ResolveEditError(playheadNotInside);
    }
    std::vector<ResolveEditClip> trimmed = clips;
    for (auto& clip : trimmed) {
        if (!contains(targets.keys, clip.key)) continue;
        clip.duration -= cut;
        // The start stays where it is for a head trim too, so the picture has to advance instead:
        // a clip at 100 lasting 50 from source 0, cut by 10, still starts at 100 but lasts 40 from
        // source 10. Either trim thus leaves its gap at the tail.
        if (fromHead && clip.sourceIn) clip.sourceIn = FrameMath::sum(*clip.sourceIn, cut);
    }
    // `targets.anchor` is a copy from before the trim, so its end is still the old one. Targets
    // are kept out of the shift because a linked partner lying after the anchor has already been
    // shortened and must not move as well.
    auto rippled = ripple(std::move(trimmed), targets.anchor.end(), -cut, targets.keys);
    if (overlaps(rippled)) throw ResolveEditError(trimRunsOver);
    return rippled;
}

// The drag's offset once its moving edge, at `edge` + `deltaFrames`, has snapped to the
// nearest point within `snapFrames`; the earlier point wins a tie.
int64_t snappedDelta(const std::vector<int64_t>& points, int64_t edge, int64_t deltaFrames, int64_t snapFrames)
{
    // A negative distance turns snapping off; 0 accepts just an exact hit, which leaves the offset
    // as it was.
    if (snapFrames < 0) return deltaFrames;
    // Both the moved edge and its distance to a point can exceed 64 bits. Saturating here would
    // falsify the distances and pick a wrong point, hence the wider type.
    const __int128 moved = static_cast<__int128>(edge) + deltaFrames;
    std::optional<int64_t> best;
    __int128 bestDistance = 0;
    for (const int64_t point : points) {
        const __int128 distance = point >= moved ? point - moved : moved - point;
        // The strict comparison keeps the earlier of two equally near points: an edge at 100
        // dragged by 47 lies 2 frames from both 145 and 149, and whichever comes first in `points`
        // wins.
        if (distance <= snapFrames && (!best || distance < bestDistance)) {
            best = point;
            bestDistance = distance;
        }
    }
    return best ? FrameMath::difference(*best, edge) : deltaFrames;
}

// Narrows a drag's offset so that no group member starts before frame 0, keeps less
// than one frame, reaches beyond its source range or ends beyond the frame range.
int64_t clampedDelta(const std::vector<ResolveEditClip>& clips, const ClipKeys& group, ResolveDragKind kind,
                     int64_t delta)
{
    // The offset is narrowed member by member, so the tightest limit holds for the whole group and
    // its clips keep their distances: a member starting at 20 turns a move of -500 into -20 for
    // all.
    for (const auto& clip : clips) {
        if (!contains(group, clip.key)) continue;
        switch (kind) {
        case ResolveDragKind::move:
            delta = std::min(delta, FrameMath::difference(FrameMath::maxFrame, clip.end()));
            // Negates the start with saturation, as plain negation overflows for the lowest frame
            // number.
            delta = std::max(delta, FrameMath::difference(0, clip.start));
            break;
        case ResolveDragKind::trimStart:
            // The first edge may advance by the duration less one: 50 frames allow at most 49.
            delta = std::min(delta, FrameMath::difference(clip.duration, 1));
            delta = std::max(delta, FrameMath::difference(0, clip.start));
            // With `sourceIn` 20 and `minIn` 0 the head can be pulled out by 20 frames, so -30
            // becomes -20.
            if (clip.sourceIn && clip.minIn) delta = std::max(delta, FrameMath::difference(*clip.minIn, *clip.sourceIn));
            break;
        case ResolveDragKind::trimEnd:
            delta = std::min(delta, FrameMath::difference(FrameMath::maxFrame, clip.end()));
            delta = std::max(delta, FrameMath::difference(1, clip.duration));
            // With `sourceIn` 20, duration 50 and `maxOut` 100, the source has 30 frames left
            // after the clip, so a drag of 100 becomes 30.
            if (clip.sourceIn && clip.maxOut)
                delta = std::min(delta,
                                 FrameMath::difference(*clip.maxOut, FrameMath::sum(*clip.sourceIn, clip.duration)));
            break;
        }
    }
    return delta;
}

} // namespace

ResolveEditResult blade(const std::vector<ResolveEditClip>& clips, int64_t frame, const std::optional<ClipKeys>& only)
{
    std::vector<ResolveEditClip> result;
    result.reserve(clips.size() + 1);
    // Old link to the link shared by the right halves of that group.
    std::map<std::string, std::string> rightLinks;
    bool cutAny = false;
    for (const auto& clip : clips) {
        // Strict on both sides, because a cut at the first frame or at the end would give one half
        // no frames.
        const bool cuts = !clip.isTransition() && clip.start < frame && frame < clip.end()
                          && (!only || contains(*only, clip.key));
        if (!cuts) {
            result.push_back(clip);
            continue;
        }
        // Lies between 1 and the duration less one, so both halves keep at least one frame.
        const int64_t left = frame - clip.start;
        ResolveEditClip right = clip;
        if (clip.link) {
            // An entry is created at the group's first cut member and reused for the rest. The
            // link's key is drawn before that half's own key, an order the tests count on.
            auto [entry, isNew] = rightLinks.try_emplace(*clip.link);
            if (isNew) entry->second = *clip.link + "#" + nextKey();
            right.link = entry->second;
        }
        right.key = nextKey();
        right.start = frame;
        right.duration = clip.duration - left;
        // A clip at 40 from source 10, cut at 100, has a left half of 60 frames, so the right half
        // begins at source 70.
        if (clip.sourceIn) right.sourceIn = FrameMath::sum(*clip.sourceIn, left);
        result.push_back(clip);
        result.back().duration = left;
        result.push_back(std::move(right));
        cutAny = true;
    }
    // Keys are drawn in the cutting branch alone, so this refusal leaves the counter untouched.
    if (!cutAny) throw ResolveEditError(nothingToCut);
    return {.clips = std::move(result), .playhead = std::nullopt};
}

ResolveEditResult lift(const std::vector<ResolveEditClip>& clips, const ClipKeys& keys)
{
    std::vector<ResolveEditClip> kept;
    std::copy_if(clips.begin(), clips.end(), std::back_inserter(kept),
                 [&](const ResolveEditClip& clip) { return !contains(keys, clip.key); });
    return {.clips = std::move(kept), .playhead = std::nullopt};
}

ResolveEditResult rippleDelete(const std::vector<ResolveEditClip>& clips, const ClipKeys& keys)
{
    // Stays empty until a key matches, which tells an empty selection from a range starting at 0.
    std::optional<int64_t> rangeStart;
    int64_t rangeEnd = FrameMath::minFrame;
    for (const auto& clip : clips) {
        if (!contains(keys, clip.key)) continue;
        rangeStart = std::min(rangeStart.value_or(clip.start), clip.start);
        rangeEnd = std::max(rangeEnd, clip.end());
    }
    if (!rangeStart) throw ResolveEditError(nothingSelected);
    const int64_t length = FrameMath::difference(rangeEnd, *rangeStart);
    // The selected clips are lifted first, so they can neither move nor collide. Deleting 100 to
    // 150 moves a clip from 160 to 110, while an unselected clip starting at 120 stays.
    auto rippled = ripple(lift(clips, keys).clips, rangeEnd, FrameMath::difference(0, length), {});
    if (overlaps(rippled)) throw ResolveEditError(deleteRunsOver);
    return {.clips = std::move(rippled), .playhead = *rangeStart};
}

std::optional<TrimTargets> trimTargets(const std::vector<ResolveEditClip>& clips, const ResolveEditTracks& tracks,
                                       int64_t frame, const std::optional<std::string>& selected)
{
    const auto under = clipsAt(clips, tracks, frame);
    if (under.empty()) return std::nullopt;
    auto anchor = under.end();
    if (selected)
        anchor = std::find_if(under.begin(), under.end(), [&](const auto& clip) { return clip.key == *selected; });
    // `under.end()` stands both for no selection and for a selected clip that is not under the
    // playhead; either falls through to the next choice.
    if (anchor == under.end())
        anchor = std::find_if(under.begin(), under.end(), [&](const auto& clip) {
            return kindOf(tracks, clip.trackId) == ResolveTrackKind::video && clip.isMedia();
        });
    if (anchor == under.end()) anchor = under.begin();

    TrimTargets targets{.anchor = *anchor, .keys = {}};
    // Linked partners join wherever they lie, even away from the playhead; the loop below adds
    // unlinked clips just when both their ends match the anchor's.
    for (auto& key : groupKeys(clips, anchor->key)) targets.keys.insert(std::move(key));
    for (const auto& clip : under) {
        if (clip.start == anchor->start && clip.end() == anchor->end()) targets.keys.insert(clip.key);
    }
    return targets;
}

ResolveEditResult rippleTrimStart(const std::vector<ResolveEditClip>& clips, const ResolveEditTracks& tracks,
                                  int64_t frame, const std::optional<std::string>& selected)
{
    const auto targets = trimTargets(clips, tracks, frame, selected);
    if (!targets) throw ResolveEditError(noClipUnderPlayhead);
    // The anchor covers the frame, so the cut lies between 0 and its duration.
    const int64_t cut = frame - targets->anchor.start;
    // 0 means the playhead is on the anchor's first frame, with nothing before it to remove.
    if (cut <= 0) throw ResolveEditError(playheadNotInside);
    return {.clips = trimAndClose(clips, *targets, cut, true), .playhead = targets->anchor.start};
}

ResolveEditResult rippleTrimEnd(const std::vector<ResolveEditClip>& clips, const ResolveEditTracks& tracks,
                                int64_t frame, const std::optional<std::string>& selected)
{
    const auto targets = trimTargets(clips, tracks, frame, selected);
    if (!targets) throw ResolveEditError(noClipUnderPlayhead);
    const int64_t cut = targets->anchor.end() - frame;
    // Keeping no frame before the playhead would empty the anchor. The cut itself is at least 1,
    // since the anchor covers the frame.
    if (frame - targets->anchor.start < 1) throw ResolveEditError(playheadNotInside);
    return {.clips = trimAndClose(clips, *targets, cut, false), .playhead = frame};
}

ResolveEditResult toggleEnabled(const std::vector<ResolveEditClip>& clips, const ClipKeys& keys)
{
    std::vector<ResolveEditClip> toggled = clips;
    for (auto& clip : toggled) {
        if (contains(keys, clip.key)) clip.enabled = !clip.enabled;
    }
    return {.clips = std::move(toggled), .playhead = std::nullopt};
}

std::vector<ResolveEditClip> drag(const std::vector<ResolveEditClip>& clips, ResolveDragKind kind,
                                  const std::string& grabbed, int64_t deltaFrames, int64_t snapFrames,
                                  int64_t playhead, const std::optional<std::string>& targetTrack,
                                  const ResolveEditTracks& tracks)
{
    const auto grabbedClip =
        std::find_if(clips.begin(), clips.end(), [&](const ResolveEditClip& clip) { return clip.key == grabbed; });
    if (grabbedClip == clips.end()) return clips;
    ClipKeys group;
    for (auto& key : groupKeys(clips, grabbed)) group.insert(std::move(key));

    // The order decides ties: frame 0, then the playhead, then the clips as listed.
    std::vector<int64_t> points = {0, playhead};
    for (const auto& clip : clips) {
        // The group's own edges travel with the drag; as points they would pull it back to where
        // it began.
        if (contains(group, clip.key)) continue;
        points.push_back(clip.start);
        points.push_back(clip.end());
    }
    const int64_t edge = kind == ResolveDragKind::trimEnd ? grabbedClip->end() : grabbedClip->start;
    // Clamping comes last so that a snap cannot carry a member past its limits.
    const int64_t delta = clampedDelta(clips, group, kind, snappedDelta(points, edge, deltaFrames, snapFrames));

    // A missing track counts as a kind of its own, so two missing tracks match.
    const bool changesTrack = kind == ResolveDragKind::move && targetTrack
                              && kindOf(tracks, *targetTrack) == kindOf(tracks, grabbedClip->trackId);

    std::vector<ResolveEditClip> moved = clips;
    for (auto& clip : moved) {
        if (!contains(group, clip.key)) continue;
        switch (kind) {
        case ResolveDragKind::move:
            clip.start = FrameMath::sum(clip.start, delta);
            // Linked partners keep their tracks, so sound does not follow its picture onto a video
            // track.
            if (changesTrack && clip.key == grabbed) clip.trackId = *targetTrack;
            break;
        case ResolveDragKind::trimStart:
            clip.start = FrameMath::sum(clip.start, delta);
            // Start and duration change by opposite amounts, which holds the end still: 100
            // lasting 50, dragged by -20, becomes 80 lasting 70.
            clip.duration = FrameMath::difference(clip.duration, delta);
            if (clip.sourceIn) clip.sourceIn = FrameMath::sum(*clip.sourceIn, delta);
            break;
        case ResolveDragKind::trimEnd:
            clip.duration = FrameMath::sum(clip.duration, delta);
            break;
        }
    }
    return moved;
}

} // namespace ResolveTimelineEdit
