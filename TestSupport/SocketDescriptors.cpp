/*
 * Walks /proc/self/fd, where each open descriptor is a link, and keeps the numbers whose link
 * target begins with "socket:".
 */
#include "TestSupport/SocketDescriptors.h"

#include <dirent.h>
#include <unistd.h>

#include <string>

std::set<int> socketDescriptors()
{
    std::set<int> sockets;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder) return sockets;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // readlink writes no terminating zero; the zeroed array and the byte held back from it
        // supply one.
        char target[64] = {};
        const std::string path = "/proc/self/fd/" + name;
        if (readlink(path.c_str(), target, sizeof target - 1) > 0 && std::string(target).rfind("socket:", 0) == 0)
            sockets.insert(std::stoi(name));
    }
    closedir(folder);
    return sockets;
}
