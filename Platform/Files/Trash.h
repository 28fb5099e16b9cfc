// Moving items to the user's Trash: the freedesktop Trash that every Linux file manager
// shows, so a trashed item can be put back. The item is named by an open folder and its
// entry name and moved with *at calls, never looked up by path again. The trash folder
// is the one GIO picks: the home Trash ($XDG_DATA_HOME/Trash) for an item on the home
// folder's file system, else, at the top of the item's file system, .Trash/<uid> when
// .Trash is a sticky folder, else .Trash-<uid>.
#pragma once

#include "Platform/Files/FileTree.h"

#include <optional>
#include <string>

namespace Trash {

// Writes the item's info file (its path and the deletion date), then renames the entry
// itself (a link as the link) into the trash folder's files/. `path` is the entry's
// resolved path as the info file records it. Nothing on success, else the failure's
// description; a failed move leaves no info file behind.
std::optional<std::string> moveToTrash(const FileTree::Folder& folder, const std::string& name,
                                       const std::string& path);

} // namespace Trash
