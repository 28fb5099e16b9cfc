// Folder trees of empty files made in bulk, for the scanner's tests and benchmark.
#pragma once

#include <cstdint>
#include <string>

namespace GeneratedTree {

// Makes `folders` folders below the root, ten at the top and ten inside each folder
// after that (so paths grow a level deeper every tenfold), each holding `filesPerFolder`
// empty files. Returns the number of items made, folders and files; throws
// std::runtime_error when one cannot be made.
int64_t make(const std::string& root, int folders, int filesPerFolder);

} // namespace GeneratedTree
