#include "LibraryFolder.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace redpipecore {

std::optional<std::string> ExecutablePath()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) {
        return std::nullopt;
    }
    return std::string(buffer, static_cast<size_t>(length));
}

std::string ChooseLibraryFolder(const std::string& libPath, const std::optional<std::string>& executablePath)
{
    if (!libPath.empty()) {
        std::error_code error;
        const auto absolute = std::filesystem::absolute(libPath, error);
        return error ? libPath : absolute.string();
    }
    // A relative path would be resolved against the current folder.
    if (!executablePath || executablePath->empty() || (*executablePath)[0] != '/') {
        return {};
    }
    std::string path = *executablePath;
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        path = resolved;
        std::free(resolved);
    }
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace redpipecore
