// Maps Resolve's own project and timeline names onto the workspace's projects and
// deliverables, so that activity time lands on the right review-service ids, and forms
// the key under which time of an unlinked Resolve project is kept.
#pragma once

#include "Resolve/Review/ResolveWorkspaceTree.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ResolveActivityMapping {

// "resolve:" + the Resolve project name as given.
std::string unlinkedKey(std::string_view resolveProjectName);
// {"resolveProjectName": name} for an unlinked key, else {"projectId": key}.
std::map<std::string, std::string> cloudFields(std::string_view key);

// A notes project id the tree knows (or any, without a tree); else the first project in
// tree order whose Resolve project name, then whose own name, has the same name key.
std::optional<std::string> projectId(const std::optional<std::string>& notesProjectId,
                                     const std::optional<std::string>& resolveProjectName,
                                     const std::optional<ResolveWorkspaceTree>& tree);
// The project's deliverable whose Resolve timeline name has the timeline's key, else
// the one with the longest name key that the timeline name is, or begins with followed
// by " - v" or " v" (the earliest among equal lengths).
std::optional<std::string> deliverableId(const std::optional<std::string>& timelineName,
                                         const std::optional<std::string>& projectId,
                                         const std::optional<ResolveWorkspaceTree>& tree);

// Trimmed, lower-cased, inner runs of white space made one space.
std::string projectNameKey(std::string_view name);
// Dashes made "-", the characters \ / : * ? " | removed, white space runs made one
// space, lower-cased.
std::string timelineNameKey(std::string_view name);

// The first project in tree order with that id, and its client.
const ResolveTreeProject* project(const ResolveWorkspaceTree& tree, std::string_view id,
                                  const ResolveTreeClient** client = nullptr);

} // namespace ResolveActivityMapping
