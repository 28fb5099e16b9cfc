/*
 * Lists the paths first and then creates what they name, except /dev/zero, which the system
 * provides. plantFifo reports failure by its result, which makeSpecialFiles turns into an
 * exception.
 */
#include "TestSupport/SpecialFiles.h"

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

std::vector<SpecialFile> makeSpecialFiles(const std::string& folder, const std::string& name)
{
    const std::string base = folder + "/" + name;
    const std::vector<SpecialFile> files = {
        {base + "-fifo", "a FIFO"},
        {"/dev/zero", "a character device"},
        {base + "-folder", "a folder"},
        {base + "-socket", "a socket"},
    };
    std::filesystem::create_directories(files[2].path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array, so a path that leaves no room for its terminating zero is
    // refused before the strcpy.
    if (!plantFifo(files[0].path) || files[3].path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("cannot make the special files in " + folder);
    }
    std::strcpy(address.sun_path, files[3].path.c_str());
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = listening >= 0 && bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // Closing the descriptor leaves the socket's file in the folder, since a bound name stays
    // until it is unlinked.
    if (listening >= 0) close(listening);
    if (!bound) throw std::runtime_error("cannot bind a socket at " + files[3].path);
    return files;
}

bool plantFifo(const std::string& path)
{
    std::error_code ignored;
    // mkfifo fails on an existing path, so the old item goes first, a folder with all its
    // contents. Errors here are ignored because mkfifo's own result decides.
    std::filesystem::remove_all(path, ignored);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    return mkfifo(path.c_str(), 0600) == 0;
}
