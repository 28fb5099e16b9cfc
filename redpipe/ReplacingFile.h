// An output file a user names, put in place only when complete, so a failed run leaves
// whatever was there before, never a half-written file; and a file that was there keeps
// what the user set on it.
//
// A device or a pipe is written where it points, as the user who named it expects. A
// link leads to what it points to and stays a link: to a device, a pipe or an open
// descriptor (/dev/stdout), that is written; to a regular file (or to nothing yet),
// that file is what the rest says.
//
// A new file, or a file with one name, is written beside its place (UnfinishedFile) and
// moved over it when complete: the new file gets the old one's owner and group where
// this user may give them, and its permission bits and access ACL, never wider. A file
// the user may not write is refused, as a shell redirection refuses it. A file with
// more names than one (hard links) is written in place, so that every name shows the
// new take, as it would after a redirection; so is a writable file that this user may
// not replace (another's, in a sticky folder) or whose folder takes no new file. In
// place, the new take is written whole first (beside the file, else in the temporary
// folder) and copied over the old one only when complete.
#pragma once

#include "Platform/Files/Descriptor.h"
#include "UnfinishedFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace redpipecore {

class ReplacingFile {
public:
    explicit ReplacingFile(std::string path);
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Makes ready to write; false with errno when the output cannot be written.
    bool open();
    // Appends all bytes; false with errno on a short or failed write.
    bool write(const void* data, size_t length);
    // Whether bytes already written can be overwritten: false for a pipe or a device.
    bool seekable() const { return seekable_; }
    // Overwrites bytes already written at `offset` of a seekable file; false with errno.
    bool writeAt(uint64_t offset, const void* data, size_t length);
    // Whether a file was at the path when open() ran: a run that fails leaves it as it was.
    bool replacesAFile() const { return replaces_; }
    // Flushes the file to disk and puts it in place of the path; false with errno.
    bool commit();
    // For a run that failed where no file was: puts what was written at the path, unless
    // a file came there since (EEXIST). False with errno when it was not kept.
    bool keepPartial();

private:
    // Puts the written file in place: in place of what is there now, or with `replace`
    // false only where nothing is.
    bool finish(bool replace);
    // Copies the file written whole over the one at the path, keeping that one's inode.
    bool copyOverTarget();
    int out() const { return direct_.fd >= 0 ? direct_.fd : unfinished_.fd(); }

    std::string path_;   // the path given, or the file its links lead to
    std::string name_;   // its last component
    Descriptor direct_;  // a device, a pipe or an open descriptor, written where it points
    Descriptor folder_;  // the folder of the path
    Descriptor staging_; // the temporary folder, when the new take is written there first
    UnfinishedFile unfinished_;
    bool replaces_ = false;
    bool inPlace_ = false; // copied over the file at the path when complete
    bool seekable_ = false;
};

} // namespace redpipecore
