// Where media laid over a Resolve timeline goes: each clip's timeline frame, source
// frames and track. Clips that overlap in time go onto further tracks, always the first
// one free; pictures and sound have separate tracks. Pure functions, no state, no
// failure; the only file-system work is in resolveExistingLocalPath.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ResolveOverlayPlanner {

struct Clip {
    std::string filePath; // empty: nothing to place
    std::string type;     // "audio" is sound, "image" a still; anything else picture
    double recordSeconds = 0; // position on the timeline, from its start
    double inSeconds = 0;
    double outSeconds = 0;

    bool operator==(const Clip&) const = default;
};

struct Planned {
    int64_t recordFrame = 0; // absolute: includes the timeline's start frame
    int64_t startFrame = 0;  // first source frame
    int64_t endFrame = 0;    // last source frame, inclusive
    int64_t trackIndex = 0;  // from 1, within the media type
    int64_t mediaType = 0;   // 1 picture (video track), 2 sound (audio track)
    std::string filePath;

    bool operator==(const Planned&) const = default;
};

struct Plan {
    std::vector<Planned> planned; // in timeline order
    int64_t skipped = 0;
    int64_t videoTracks = 0;
    int64_t audioTracks = 0;

    bool operator==(const Plan&) const = default;
};

inline constexpr int64_t pictureMedia = 1;
inline constexpr int64_t soundMedia = 2;

// Places the clips in order of recordSeconds (equal times keep their order). Frames are
// seconds × fps rounded half away from zero; a negative position or in point becomes 0,
// a clip lasts at least one frame and a still at least one second's worth. A clip goes
// onto the first track of its kind that is free at its start (a clip may begin on the
// frame where the previous one ends). A clip without a path, or whose times give no
// 64-bit frame number (not finite, too large), is counted in skipped and takes no track.
Plan plan(const std::vector<Clip>& clips, double fps, int64_t timelineStartFrame);

// The first candidate that is present and not empty: a non-folder whose size, taken
// through any links, is above 0. Absent and empty candidates and every file-system
// error are passed over.
std::optional<std::string> resolveExistingLocalPath(const std::vector<std::optional<std::string>>& candidates);

} // namespace ResolveOverlayPlanner
