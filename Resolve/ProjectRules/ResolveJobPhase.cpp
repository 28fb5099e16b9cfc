/*
 * Turns a job phase into its text and back from one set of strings: parsing compares the input
 * with what rawValue gives for each listed phase, so both directions share one spelling.
 */
#include "Resolve/ProjectRules/ResolveJobPhase.h"

namespace {

// Parsing walks this list, as an enum can't be iterated. A new phase must be added both here and
// in rawValue, or its text would not parse.
constexpr ResolveJobPhase allPhases[] = {
    ResolveJobPhase::idle,      ResolveJobPhase::preparing, ResolveJobPhase::downloading,
    ResolveJobPhase::building,  ResolveJobPhase::syncing,   ResolveJobPhase::rendering,
    ResolveJobPhase::uploading, ResolveJobPhase::complete,  ResolveJobPhase::failed,
};

} // namespace

std::string_view rawValue(ResolveJobPhase phase)
{
    switch (phase) {
    case ResolveJobPhase::idle: return "idle";
    case ResolveJobPhase::preparing: return "preparing";
    case ResolveJobPhase::downloading: return "downloading";
    case ResolveJobPhase::building: return "building";
    case ResolveJobPhase::syncing: return "syncing";
    case ResolveJobPhase::rendering: return "rendering";
    case ResolveJobPhase::uploading: return "uploading";
    case ResolveJobPhase::complete: return "complete";
    case ResolveJobPhase::failed: return "failed";
    }
    return "";
}

std::optional<ResolveJobPhase> resolveJobPhase(std::string_view raw)
{
    for (const auto phase : allPhases) {
        if (raw == rawValue(phase)) return phase;
    }
    return std::nullopt;
}
