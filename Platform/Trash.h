// Moving items to the user's Trash: the freedesktop Trash that every Linux file manager
// shows, so a trashed item can be put back.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Trash {

// Moves each item (a link itself, never its target) to the Trash, in order, stopping at
// the first failure. Nothing on success, else the failure's description.
std::optional<std::string> moveToTrash(const std::vector<std::string>& paths);

} // namespace Trash
