// The outcome of a timeline edit: the whole new clip list and, where the edit proposes
// one, where the playhead should go.
#pragma once

#include "Resolve/TimelineEditor/ResolveEditClip.h"

#include <cstdint>
#include <optional>
#include <vector>

struct ResolveEditResult {
    std::vector<ResolveEditClip> clips{};
    std::optional<int64_t> playhead{};

    bool operator==(const ResolveEditResult&) const = default;
};
