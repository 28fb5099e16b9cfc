// File operations that never leave a stored file half written.
#pragma once

#include "Platform/Clock.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace Files {

// True when any item (file, folder, link, dangling or not) exists at the path.
bool itemExists(const std::string& path);
bool isDirectory(const std::string& path);

// Creates the folder and any missing parents; true when it exists as a folder afterwards.
bool createDirectories(const std::string& path, mode_t mode = 0755);

// A file time of stat() as a date (to the microsecond).
Date dateOf(const timespec& time);
// The modification time of what the path leads to (links followed); nothing when it
// cannot be read.
std::optional<Date> modificationDate(const std::string& path);

// Whole contents, or false when the file cannot be read.
bool readAll(const std::string& path, std::string& contents);
// Whole contents from an open descriptor's position on; false (contents empty, errno
// set) when a read fails. The descriptor stays open.
bool readAll(int fd, std::string& contents);

// Writes the bytes to a new uniquely named file in the target's folder with the given
// mode, flushes it and renames it over the target. On any failure the target is
// untouched and the temporary file removed. errno describes a failure.
bool atomicReplace(const std::string& path, std::string_view bytes, mode_t mode = 0644);

// Renames without ever replacing: fails with EEXIST when something is at the target
// (a plain rename would silently replace it) and EXDEV across file systems.
bool moveNoReplace(const std::string& from, const std::string& to);

// Appends the whole batch at the end of the file (created with the mode when missing).
// A failed or short write truncates the file back to its old size, so readers never
// see part of a batch.
bool appendAll(const std::string& path, std::string_view bytes, mode_t mode = 0644);

} // namespace Files
