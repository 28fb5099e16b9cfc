// Why the catalog cannot be used, as the catalog found it: at its open, or at a write
// that failed for a reason that lasts (no room left, a read-only file).
#pragma once

#include <string>

struct CatalogProblem {
    // One line for the user, naming the catalog file and the reason: "The catalog
    // /home/a/.local/share/STAVRA/file-catalog/orvo-catalog.sqlite is not a database".
    std::string message;
    // True when reads still work and only writes fail: a catalog that opened on a disk
    // with no room left or in a read-only place still answers what it holds.
    bool readable = false;
    // The reason is a lack of room, which freeing room on its disk mends.
    bool noRoom = false;

    bool operator==(const CatalogProblem&) const = default;
};
