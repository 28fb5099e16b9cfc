// Where a job stands: its phase, a line of text, optional item counts and an optional
// upload progress. A plain value with no JSON form.
#pragma once

#include "Resolve/ProjectRules/ResolveJobPhase.h"

#include <cstdint>
#include <optional>
#include <string>

struct ResolveJobProgress {
    ResolveJobPhase phase = ResolveJobPhase::idle;
    std::string message;
    std::optional<int64_t> current; // items done
    std::optional<int64_t> total;   // items in all
    std::optional<double> uploadProgress;

    // Phase idle, an empty message and no counts or progress.
    static const ResolveJobProgress idle;

    bool operator==(const ResolveJobProgress&) const = default;
};

inline const ResolveJobProgress ResolveJobProgress::idle{};
