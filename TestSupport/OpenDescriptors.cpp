/*
 * Reads the links in /proc/<pid>/fd into a map and picks the sockets out of it for this process. A
 * folder that cannot be opened gives an empty map.
 */
#include "TestSupport/OpenDescriptors.h"

#include <filesystem>
#include <system_error>
#include <unistd.h>

std::map<int, std::string> openDescriptors(pid_t pid)
{
    std::map<int, std::string> descriptors;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code gone;
        descriptors[std::stoi(entry.path().filename().string())] = std::filesystem::read_symlink(entry, gone);
    }
    return descriptors;
}

std::set<int> socketDescriptors()
{
    std::set<int> sockets;
    // The listing also shows the descriptor that reads the folder itself, but that one is no
    // socket.
    for (const auto& [descriptor, target] : openDescriptors(getpid())) {
        if (target.starts_with("socket:")) sockets.insert(descriptor);
    }
    return sockets;
}
