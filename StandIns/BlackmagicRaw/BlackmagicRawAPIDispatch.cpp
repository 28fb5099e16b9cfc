// Loads libBlackmagicRawAPI.so at run time and asks it for a factory. Programs link this
// file instead of the library, so they start without the library and report its absence.
#include "StandIns/BlackmagicRaw/BlackmagicRawAPI.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* libraryName = "libBlackmagicRawAPI.so";
constexpr const char* installFolder = "/usr/lib/blackmagic/BlackmagicRAWSDK/Linux/Libraries";

IBlackmagicRawFactory* factoryFrom(const std::string& folder)
{
    if (folder.empty() || folder.front() != '/')
        return nullptr;
    // Kept loaded for the life of the process: its objects may outlive any one caller.
    void* library = dlopen((folder + "/" + libraryName).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    auto create = reinterpret_cast<IBlackmagicRawFactory* (*)()>(dlsym(library, "BlackmagicRawLibraryCreateFactory"));
    return create ? create() : nullptr;
}

std::string executableFolder()
{
    char resolved[PATH_MAX];
    if (!realpath("/proc/self/exe", resolved))
        return {};
    std::string path = resolved;
    return path.substr(0, path.rfind('/'));
}

} // namespace

IBlackmagicRawFactory* CreateBlackmagicRawFactoryInstanceFromPath(const char* folder)
{
    return folder ? factoryFrom(folder) : nullptr;
}

IBlackmagicRawFactory* CreateBlackmagicRawFactoryInstanceFromExeRelativePath(const char* folderName)
{
    const std::string exeFolder = executableFolder();
    if (!folderName || exeFolder.empty())
        return nullptr;
    return factoryFrom(exeFolder + "/" + folderName);
}

IBlackmagicRawFactory* CreateBlackmagicRawFactoryInstance()
{
    return factoryFrom(installFolder);
}
