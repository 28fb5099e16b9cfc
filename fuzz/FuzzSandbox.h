// A private home for the fuzz targets whose parsers read the support folder's files or
// act below the volumes root: made on first use, current for the rest of the process
// (HOME, no XDG_DATA_HOME, ORVO_VOLUMES_ROOT), removed at exit.
#pragma once

#include <string>
#include <string_view>

namespace FuzzSandbox {

// The sandbox's home folder; its volumes root is home() + "/Volumes".
const std::string& home();

// Replaces the file with exactly these bytes, creating its folder (not synced).
void store(const std::string& path, std::string_view bytes);

} // namespace FuzzSandbox
