// The phases of a job the main application runs on a deliverable (fetch, build, sync,
// render, upload), each with its text. Any phase may follow any other.
#pragma once

#include <optional>
#include <string_view>

enum class ResolveJobPhase { idle, preparing, downloading, building, syncing, rendering, uploading, complete, failed };

// "idle", "preparing", ... "failed": the case's own name.
std::string_view rawValue(ResolveJobPhase phase);
// Exact and case-sensitive, no trimming: "Idle" and "failed " have no phase.
std::optional<ResolveJobPhase> resolveJobPhase(std::string_view raw);
