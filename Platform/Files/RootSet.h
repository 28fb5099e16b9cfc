// A few root folders, each opened once, and the lookup of a path below them that a
// caller can act on without ever naming the path again. The path is walked one name at
// a time from open folders; a symbolic link is followed by reading it and walking on
// from where it leads, and the walk counts as inside only while it is below a root's own
// descriptor. The caller gets the open folder holding the item and acts with *at calls,
// so a folder swapped for a link after the lookup cannot steer the action elsewhere.
// Not thread-safe; one set serves one request.
#pragma once

#include "Platform/Files/FileTree.h"

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

class RootSet {
public:
    // Opens each folder (links in its path followed). A path written with a trailing "/"
    // admits what lies below it, not the folder itself. Folders that cannot be opened
    // are left out.
    explicit RootSet(const std::vector<std::string>& paths);

    enum class LastLink {
        follow, // a link at the end is followed (reads)
        keep,   // the item is the last name itself, a link as the link (rename, move, trash)
    };

    struct Item {
        FileTree::Folder folder;       // the deepest existing folder on the way, below a root
        std::string folderPath;        // its path, every link in it resolved
        std::vector<std::string> rest; // the names from that folder to the item; none when the item is the folder
        bool isRoot = false;           // the item is one of the roots itself

        // The item's path: folderPath followed by the rest.
        std::string path() const;
        // The item is a direct entry of `folder` named rest[0] (its parent exists).
        bool hasParent() const { return rest.size() == 1; }
        const std::string& name() const { return rest.back(); }
    };

    // The item at an absolute path, or nothing with the reason: EXDEV when it does not
    // lie in a root, ENAMETOOLONG for a path of PATH_MAX bytes or more, ELOOP past 40
    // links, EAGAIN when the tree kept changing under the walk.
    std::optional<Item> locate(std::string_view path, LastLink last, std::error_code& error) const;

    // The roots as opened, every link in their paths resolved.
    const std::vector<std::string>& resolvedPaths() const { return paths_; }

private:
    struct Root {
        FileTree::Folder folder;
        bool belowOnly;
    };
    std::vector<std::string> paths_;
    std::vector<Root> roots_;

    std::optional<size_t> rootAt(std::string_view resolvedPath) const;
};
