// Where things live on this machine: home, the per-user data folder, the volumes root,
// and the path standardization every caller uses.
#pragma once

#include <string>
#include <string_view>

namespace Paths {

// $HOME, else the password database entry of the current user.
std::string homeDirectory();

// $XDG_DATA_HOME when it is an absolute path, else <home>/.local/share.
std::string userDataDirectory();

// $XDG_CONFIG_HOME when it is an absolute path, else <home>/.config.
std::string userConfigDirectory();

// Where removable drives are mounted: $ORVO_VOLUMES_ROOT when set, else
// /run/media/<user> when it exists, else /media/<user>.
std::string volumesRoot();

// volumesRoot() with the reason for it, for a program to tell its user.
struct VolumesRootChoice {
    std::string path;
    std::string reason; // "$ORVO_VOLUMES_ROOT is set", "/run/media/<user> exists", ...
};
VolumesRootChoice volumesRootChoice();

// A leading "~" expanded, "." and empty components dropped, ".." applied (in absolute
// paths; a relative path keeps them), no trailing "/" except for "/" itself.
std::string standardize(std::string_view path);

// The absolute path (a relative one is taken from the current folder) with its symbolic
// links followed, as the kernel would: the longest leading part that exists is replaced
// by what it resolves to (every link followed, a dangling one to the path it names, a
// ".." applied to where the link before it led), and the components that do not exist
// are appended. A link that cannot be followed (past 40 links, or unreadable) stays in
// the result as it is; `complete`, when given, is then set to false.
std::string resolveLinks(std::string_view path, bool* complete = nullptr);

// True when the path is the folder itself or lies below it, compared as text (both
// standardized; "/" holds every absolute path, and a folder written with a trailing "/"
// holds only what lies below it).
bool isAtOrBelow(std::string_view path, std::string_view folder);

// "a" + "/" + "b", without doubling the separator.
std::string join(std::string_view directory, std::string_view name);

// The last component and everything before it ("/a/b" gives "b" and "/a").
std::string lastComponent(std::string_view path);
std::string parent(std::string_view path);

} // namespace Paths
