// A file written beside its final path and moved over it only when complete, so a
// failed run leaves whatever was there before, never a half-written file. Only a
// regular file, or a path where nothing is yet, is replaced that way: a device or a
// pipe is written where it points, as the user who named it expects. A link leads to
// what it points to and stays a link: to a regular file (or to nothing yet), that file
// is replaced as above; to a device, a pipe or an open descriptor (/dev/stdout), that
// is written. SIGINT, SIGTERM and SIGHUP end the program as they would, and remove the
// unfinished file first. One at a time per program: the signals' handler knows one
// unfinished file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace redpipecore {

class ReplacingFile {
public:
    explicit ReplacingFile(std::string path);
    // Removes the unfinished file when commit() did not succeed.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the file that will replace the path; false when it cannot.
    bool open();
    // Appends all bytes; false on a short or failed write.
    bool write(const void* data, size_t length);
    // Whether bytes already written can be overwritten: false for a pipe or a device.
    bool seekable() const { return seekable_; }
    // Overwrites bytes already written at `offset` of a seekable file; false on failure.
    bool writeAt(uint64_t offset, const void* data, size_t length);
    // Flushes the file to disk and puts it in place of the path.
    bool commit();

private:
    std::string path_;      // where the finished file goes: the path given, or the file its links lead to
    std::string temporary_; // empty when writing in place
    int fd_ = -1;
    bool seekable_ = false;
    bool committed_ = false;
};

} // namespace redpipecore
