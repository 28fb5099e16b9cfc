// The file an export is written to before it takes its output's place, in a folder of
// the caller's. Nothing of it stays behind once the program ended before that, however
// it ended: where the file system allows it, and /proc is there to name it at the end,
// it has no name at all until then (O_TMPFILE). Elsewhere it is named "<output name>.partial-XXXXXX" (the output name
// cut short where the whole would pass the folder's longest name) and locked (flock)
// for as long as its writer lives: SIGINT, SIGTERM, SIGHUP and SIGQUIT remove it before
// they end the program, and the next writer for the same output removes what a killed
// one left, never the file of a writer that still lives. One at a time per program: the
// signals' handler knows one name.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

namespace redpipecore {

class UnfinishedFile {
public:
    UnfinishedFile() = default;
    // Closes the file; removes it when it has a name of its own.
    ~UnfinishedFile();
    UnfinishedFile(const UnfinishedFile&) = delete;
    UnfinishedFile& operator=(const UnfinishedFile&) = delete;

    // Makes the file, open for reading and writing, in the open folder `folder` (which
    // the caller keeps open while this lives) for the output `outputName` there, with
    // `mode` narrowed as a plain create narrows it (the umask, a default ACL). False with
    // errno when the folder takes no new file.
    bool create(int folder, const std::string& outputName, mode_t mode);
    int fd() const { return fd_; }
    // Gives the file the output's name: in place of what is there, or with `replace`
    // false only where nothing is (EEXIST otherwise). The file stays open. False with
    // errno when it cannot.
    bool moveToOutput(bool replace);

private:
    // Gives the file a name of its own, `prefix_` and a random part, with `make` (which
    // fails with EEXIST where that name is taken); false with errno when it cannot.
    bool takeName(const std::function<bool(const char* name)>& make);

    int folder_ = -1;
    int fd_ = -1;
    std::string outputName_;
    std::string prefix_; // "<output name, cut short where needed>.partial-"
    std::string name_;   // the file's own name; empty while it has none
};

} // namespace redpipecore
