/*
 * Makes a numbered tree in which every folder is created before those inside it, and stops at the
 * first item that cannot be made.
 */
#include "TestSupport/GeneratedTree.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace GeneratedTree {

int64_t make(const std::string& root, int folders, int filesPerFolder)
{
    std::vector<std::string> paths;
    paths.reserve(static_cast<size_t>(folders));
    for (int i = 0; i < folders; ++i) {
        // Folders 10 to 19 go into folder 0, and folder 100 into folder 9 (100 / 10 - 1). The
        // parent's index is below i, so it exists already.
        const std::string& parent = i < 10 ? root : paths[static_cast<size_t>(i / 10 - 1)];
        paths.push_back(parent + "/f" + std::to_string(i));
        if (mkdir(paths.back().c_str(), 0755) != 0) {
            throw std::runtime_error("cannot make " + paths.back());
        }
        for (int j = 0; j < filesPerFolder; ++j) {
            const std::string file = paths.back() + "/clip" + std::to_string(j) + ".mov";
            // O_EXCL makes an existing file an error, so the returned count holds only new items.
            const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                throw std::runtime_error("cannot make " + file);
            }
            close(fd);
        }
    }
    return static_cast<int64_t>(folders) * (1 + filesPerFolder);
}

} // namespace GeneratedTree
