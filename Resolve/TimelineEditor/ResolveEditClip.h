// One clip of the timeline editor's flat clip list. Every edit takes a list of these and
// returns a new one; a clip covers the timeline frames from start up to but not
// including end(). Source frames (sourceIn, minIn, maxOut) count inside the clip's media.
#pragma once

#include "Resolve/TimelineEditor/FrameMath.h"

#include <cstdint>
#include <optional>
#include <string>

struct ResolveEditClip {
    std::string key;          // unique within the process ("c1", "c2", ...), new for every clip made
    std::string sourceClipId; // the document clip it came from; both halves of a cut keep it
    std::optional<std::string> mediaId{};
    std::string trackId;
    std::string kind; // the document clip's kind: "video", "audio", "transition", ...
    std::string name;
    int64_t start = 0;
    int64_t duration = 0;
    std::optional<int64_t> sourceIn{}; // source frame shown at start
    bool enabled = true;
    std::optional<int64_t> minIn{};  // lowest sourceIn a drag trim may reach
    std::optional<int64_t> maxOut{}; // highest sourceIn + duration a drag trim may reach
    std::optional<std::string> link{}; // clips with equal links are cut, moved and trimmed together

    bool operator==(const ResolveEditClip&) const = default;

    const std::string& id() const { return key; }
    // One past the last frame, held at the top of the 64-bit range rather than wrapping.
    int64_t end() const { return FrameMath::sum(start, duration); }
    bool covers(int64_t frame) const { return start <= frame && frame < end(); }
    bool isMedia() const { return sourceIn.has_value() && mediaId.has_value(); }
    bool isTransition() const { return kind == "transition"; }
};
