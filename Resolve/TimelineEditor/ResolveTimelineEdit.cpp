/*
 * Turns a document into a flat clip list and answers questions about it. initialClips draws the
 * keys and links; clipsAt, pictureAt, audioAt, overlaps and groupKeys then read such a list
 * without changing it, and editedClips turns it into JSON records. Track kinds are looked up by
 * track id in a separate map, so a clip whose track is missing there stays in the list but is
 * neither picture nor sound. The key counter is the only state kept between calls.
 */
#include "Resolve/TimelineEditor/ResolveTimelineEdit.h"

#include "Resolve/TimelineEditor/FrameMath.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace ResolveTimelineEdit {

namespace {

// Holds the last number handed out; read and write it only with keyLock held.
int64_t keySeq = 0;

std::mutex& keyLock()
{
    // A function-local static is built on first use, and thread-safely, so nextKey also works
    // while other globals are still being initialised.
    static std::mutex lock;
    return lock;
}

// Rank of a clip's track in clipsAt's order, highest first.
int64_t trackWeight(const ResolveEditTracks& tracks, const std::string& trackId)
{
    const auto found = tracks.find(trackId);
    if (found == tracks.end()) return -1;
    const ResolveEditTrack& track = found->second;
    // With V1, V2, A1 and A2 the weights are 1001, 1002, 499 and 498: higher video tracks win,
    // while lower audio tracks do. Subtitles get 0, still above the -1 of an unknown track.
    switch (track.kind) {
    case ResolveTrackKind::video:
        return FrameMath::sum(1000, track.index);
    case ResolveTrackKind::audio:
        return FrameMath::difference(500, track.index);
    case ResolveTrackKind::subtitle:
        return 0;
    }
    return -1;
}

} // namespace

std::string nextKey()
{
    // A counter bumped once per clip made cannot reach 2^63 within a process's life.
    std::lock_guard guard(keyLock());
    // Increment and read share one lock, otherwise two threads could format the same number.
    ++keySeq;
    return "c" + std::to_string(keySeq);
}

std::vector<ResolveEditTrack> tracks(const ResolveTimelineDoc& doc)
{
    std::vector<ResolveEditTrack> result;
    for (const auto& track : doc.tracks) {
        if (const auto kind = resolveTrackKind(track.kind))
            result.push_back({.id = track.id, .kind = *kind, .index = track.index, .label = track.label});
    }
    return result;
}

std::vector<ResolveEditClip> initialClips(const ResolveTimelineDoc& doc)
{
    std::vector<ResolveEditClip> clips;
    // Candidate link to the first letters of the kinds of the tracks its clips lie on.
    std::map<std::string, std::string> tallies;
    // Goes over the document's own tracks, not the result of tracks(), so clips on a track of
    // unknown kind are kept too.
    for (const auto& track : doc.tracks) {
        for (const auto& source : track.clips) {
            std::optional<std::string> link;
            if (source.sourceIn && source.mediaName && (source.kind == "video" || source.kind == "audio")) {
                link = *source.mediaName + "|" + std::to_string(source.start) + "|" + std::to_string(source.duration);
                std::string& tally = tallies[*link];
                // The letter comes from the track, not the clip. A shot on V1 and A1 gathers "va",
                // on V1 and V2 only "vv". The guard is needed because front() on an empty string
                // is undefined.
                if (!track.kind.empty()) tally += track.kind.front();
            }
            ResolveEditClip clip;
            clip.key = nextKey();
            clip.sourceClipId = source.id;
            clip.mediaId = source.mediaId;
            clip.trackId = track.id;
            clip.kind = source.kind;
            clip.name = source.name;
            clip.start = source.start;
            clip.duration = source.duration;
            clip.sourceIn = source.sourceIn;
            clip.enabled = source.enabled.value_or(true);
            clip.minIn = source.sourceIn;
            // The source range the clip starts out with, as the bounds minIn and maxOut: sourceIn
            // 100 with duration 48 gives 100 and 148.
            if (source.sourceIn) clip.maxOut = FrameMath::sum(*source.sourceIn, source.duration);
            clip.link = std::move(link);
            clips.push_back(std::move(clip));
        }
    }
    // Needs a second pass because a clip's partner may lie on a later track, so a tally is
    // complete only once every track has been read.
    for (auto& clip : clips) {
        if (!clip.link) continue;
        const std::string& tally = tallies[*clip.link];
        if (tally.find('v') == std::string::npos || tally.find('a') == std::string::npos) clip.link.reset();
    }
    return clips;
}

std::vector<ResolveEditClip> clipsAt(const std::vector<ResolveEditClip>& clips, const ResolveEditTracks& tracks,
                                     int64_t frame)
{
    std::vector<ResolveEditClip> under;
    for (const auto& clip : clips) {
        if (!clip.isTransition() && clip.covers(frame)) under.push_back(clip);
    }
    // The sort must be stable to keep list order among clips of equal weight.
    std::stable_sort(under.begin(), under.end(), [&](const ResolveEditClip& a, const ResolveEditClip& b) {
        return trackWeight(tracks, a.trackId) > trackWeight(tracks, b.trackId);
    });
    return under;
}

std::optional<ResolveEditClip> pictureAt(const std::vector<ResolveEditClip>& clips, const ResolveEditTracks& tracks,
                                         int64_t frame)
{
    // Goes from the top down, so a disabled or media-less clip on V2 lets the one on V1 show
    // through.
    for (auto& clip : clipsAt(clips, tracks, frame)) {
        if (kindOf(tracks, clip.trackId) == ResolveTrackKind::video && clip.enabled && clip.isMedia()) return clip;
    }
    return std::nullopt;
}

std::vector<ResolveEditClip> audioAt(const std::vector<ResolveEditClip>& clips, const ResolveEditTracks& tracks,
                                     int64_t frame)
{
    std::vector<ResolveEditClip> heard;
    for (const auto& clip : clips) {
        if (kindOf(tracks, clip.trackId) == ResolveTrackKind::audio && clip.enabled && clip.isMedia() && clip.covers(frame))
            heard.push_back(clip);
    }
    return heard;
}

bool overlaps(const std::vector<ResolveEditClip>& clips)
{
    std::map<std::string, std::vector<const ResolveEditClip*>> byTrack;
    for (const auto& clip : clips) {
        if (!clip.isTransition()) byTrack[clip.trackId].push_back(&clip);
    }
    for (auto& [trackId, onTrack] : byTrack) {
        std::stable_sort(onTrack.begin(), onTrack.end(),
                         [](const ResolveEditClip* a, const ResolveEditClip* b) { return a->start < b->start; });
        // Neighbours are enough: if a clip runs into any later one, it also runs into the next,
        // which starts no later. Clips at 0–100, 30–35 and 50–55 are caught at the first pair.
        for (size_t i = 1; i < onTrack.size(); ++i) {
            if (onTrack[i]->start < onTrack[i - 1]->end()) return true;
        }
    }
    return false;
}

std::vector<std::string> groupKeys(const std::vector<ResolveEditClip>& clips, const std::string& key)
{
    const auto found = std::find_if(clips.begin(), clips.end(), [&](const auto& clip) { return clip.key == key; });
    if (found == clips.end()) return {};
    // Two empty optionals compare equal, so without this return an unlinked clip would be grouped
    // with every other unlinked one.
    if (!found->link) return {key};
    std::vector<std::string> keys;
    for (const auto& clip : clips) {
        if (clip.link == found->link) keys.push_back(clip.key);
    }
    return keys;
}

std::vector<nlohmann::json> editedClips(const std::vector<ResolveEditClip>& clips)
{
    std::vector<nlohmann::json> records;
    records.reserve(clips.size());
    for (const auto& clip : clips) {
        records.push_back({
            {"key", clip.key},
            {"source_clip_id", clip.sourceClipId},
            {"track_id", clip.trackId},
            {"start", clip.start},
            {"duration", clip.duration},
            {"enabled", clip.enabled},
            {"source_in", clip.sourceIn ? nlohmann::json(*clip.sourceIn) : nlohmann::json(nullptr)},
        });
    }
    return records;
}

} // namespace ResolveTimelineEdit
