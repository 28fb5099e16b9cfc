#include "Resolve/ProjectRules/ResolveOverlayPlanner.h"

#include "Resolve/Review/ResolveMarkerSync.h"
#include "Resolve/TimelineEditor/FrameMath.h"

#include <algorithm>
#include <sys/stat.h>

namespace ResolveOverlayPlanner {

namespace {

// Takes the first lane free at `offset`, or opens a new one, and keeps it busy until
// `freeAt`; the lane's number from 1.
int64_t takeLane(std::vector<int64_t>& laneFreeFrames, int64_t offset, int64_t freeAt)
{
    auto lane = std::find_if(laneFreeFrames.begin(), laneFreeFrames.end(),
                             [offset](int64_t freeFrame) { return freeFrame <= offset; });
    if (lane == laneFreeFrames.end()) lane = laneFreeFrames.insert(lane, freeAt);
    else *lane = freeAt;
    return (lane - laneFreeFrames.begin()) + 1;
}

} // namespace

Plan plan(const std::vector<Clip>& clips, double fps, int64_t timelineStartFrame)
{
    struct Placeable {
        const Clip* clip;
        int64_t record;
        int64_t in;
        int64_t out;
    };
    Plan result;
    // Skipped clips take no track, so they can be counted before the others are sorted;
    // that also keeps non-finite times out of the sort.
    std::vector<Placeable> placeable;
    placeable.reserve(clips.size());
    for (const Clip& clip : clips) {
        const auto record = ResolveMarkerSync::secondsToFrame(clip.recordSeconds, fps);
        const auto in = ResolveMarkerSync::secondsToFrame(clip.inSeconds, fps);
        const auto out = ResolveMarkerSync::secondsToFrame(clip.outSeconds, fps);
        if (clip.filePath.empty() || !record || !in || !out) ++result.skipped;
        else placeable.push_back({&clip, *record, *in, *out});
    }
    std::stable_sort(placeable.begin(), placeable.end(), [](const Placeable& a, const Placeable& b) {
        return a.clip->recordSeconds < b.clip->recordSeconds;
    });

    const int64_t wholeRate = ResolveMarkerSync::secondsToFrame(1.0, fps).value_or(1);
    std::vector<int64_t> pictureLanes;
    std::vector<int64_t> soundLanes;
    for (const auto& [clip, record, in, out] : placeable) {
        const int64_t mediaType = clip->type == "audio" ? soundMedia : pictureMedia;
        const int64_t offset = std::max<int64_t>(record, 0);
        const int64_t startFrame = std::max<int64_t>(in, 0);
        int64_t length = FrameMath::difference(std::max(out, FrameMath::sum(startFrame, 1)), startFrame);
        if (clip->type == "image") length = std::max(length, wholeRate);
        length = std::max<int64_t>(length, 1);

        auto& lanes = mediaType == soundMedia ? soundLanes : pictureLanes;
        const int64_t trackIndex = takeLane(lanes, offset, FrameMath::sum(offset, length));
        result.planned.push_back({FrameMath::sum(timelineStartFrame, offset), startFrame,
                                  FrameMath::sum(startFrame, length - 1), trackIndex, mediaType, clip->filePath});
    }
    result.videoTracks = static_cast<int64_t>(pictureLanes.size());
    result.audioTracks = static_cast<int64_t>(soundLanes.size());
    return result;
}

std::optional<std::string> resolveExistingLocalPath(const std::vector<std::optional<std::string>>& candidates)
{
    for (const auto& candidate : candidates) {
        if (!candidate || candidate->empty()) continue;
        // stat() follows links, so a link to an empty file has no content either.
        struct stat status;
        if (stat(candidate->c_str(), &status) != 0 || S_ISDIR(status.st_mode)) continue;
        if (status.st_size > 0) return *candidate;
    }
    return std::nullopt;
}

} // namespace ResolveOverlayPlanner
