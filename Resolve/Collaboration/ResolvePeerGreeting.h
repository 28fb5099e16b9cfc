// The chat text with which the product's collaboration peer announces itself when it
// joins a Resolve project, naming the workspace project it is linked to.
#pragma once

#include "Resolve/Review/ResolveWorkspaceTree.h"

#include <optional>
#include <string>
#include <string_view>

namespace ResolvePeerGreeting {

// The workspace project behind a Resolve project name; nothing without a tree.
std::optional<std::string> stavraProjectId(std::string_view resolveProjectName,
                                           const std::optional<ResolveWorkspaceTree>& tree);

std::string text(std::string_view resolveProjectName, const std::optional<ResolveWorkspaceTree>& tree,
                 const std::optional<std::string>& fallbackWorkspaceName);

} // namespace ResolvePeerGreeting
