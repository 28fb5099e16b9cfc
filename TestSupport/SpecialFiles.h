// Items that are no regular files, put where a program expects one: what a user may name
// by mistake as an input, or what may be planted in a shared file's place. A program that
// opens one the ordinary way waits for good (a FIFO nobody writes to) or reads without
// end (/dev/zero).
#pragma once

#include <string>
#include <vector>

struct SpecialFile {
    std::string path;
    std::string kind; // as a message names it: "a FIFO", "a folder" ...
};

// A FIFO nobody writes to, a folder and a socket, made in the folder under the given
// name with "-fifo", "-folder" and "-socket" added, and /dev/zero.
std::vector<SpecialFile> makeSpecialFiles(const std::string& folder, const std::string& name);

// Puts a FIFO nobody writes to at the path, in place of whatever was there; false when it
// cannot.
bool plantFifo(const std::string& path);
