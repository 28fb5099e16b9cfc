/*
 * Walks up from the helper's executable to find the *.app folders around it, and turns the result
 * into a startable application and a resources folder. The functions that take ownExecutable work
 * on any path; orvoAppURL() and orvo() feed them this process's own path and keep the answer in
 * static variables, so a later installation is not noticed until a restart.
 */
#include "OrvoResolveHelper/OrvoHelperBundle.h"

#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Process/DesktopEntry.h"
#include "Platform/Process/Processes.h"

namespace OrvoHelperBundle {

namespace {

bool isBundle(const std::string& path)
{
    const std::string name = Paths::lastComponent(path);
    // The size test rejects a folder named just ".app", which would leave locate() with an empty
    // program name.
    return name.size() > 4 && name.ends_with(".app");
}

std::string ownExecutable() { return Paths::resolveLinks("/proc/self/exe"); }

// The innermost bundle around the path (itself included), else the path.
std::string ownBundle(const std::string& ownExecutable)
{
    // Stops at the first bundle on the way up, while enclosingApplication() continues to the root.
    for (std::string location = ownExecutable; location != "/" && !location.empty(); location = Paths::parent(location)) {
        if (isBundle(location)) return location;
    }
    return ownExecutable;
}

} // namespace

std::optional<std::string> enclosingApplication(const std::string& ownExecutable)
{
    std::optional<std::string> candidate;
    for (std::string location = ownExecutable; location != "/" && !location.empty(); location = Paths::parent(location)) {
        // Each bundle further up replaces the one before, so the outermost remains.
        if (isBundle(location)) candidate = location;
    }
    // For /opt/Main.app/Contents/MacOS/Helper both walks end at /opt/Main.app, so the result is
    // empty.
    if (candidate && *candidate != ownBundle(ownExecutable)) return candidate;
    return std::nullopt;
}

std::optional<OrvoApplication> locate(const std::string& ownExecutable)
{
    if (const auto bundle = enclosingApplication(ownExecutable)) {
        const std::string name = Paths::lastComponent(*bundle);
        // Removing the 4 characters of ".app" turns Orvo.app into Contents/MacOS/Orvo.
        const std::string program = Paths::join(*bundle, "Contents/MacOS/" + name.substr(0, name.size() - 4));
        return OrvoApplication{*bundle, {program}, Paths::resolveLinks(program)};
    }
    const auto path = DesktopEntry::find(bundleIdentifier);
    if (!path) return std::nullopt;
    const auto entry = DesktopEntry::read(*path);
    if (!entry) return std::nullopt;
    auto command = entry->command();
    return OrvoApplication{*path, command, Processes::resolveExecutable(command.front()).value_or(command.front())};
}

std::string resourcesFolder(const std::optional<OrvoApplication>& application, const std::string& ownExecutable)
{
    if (application && isBundle(application->location) && Files::isDirectory(application->location)) {
        return Paths::join(application->location, "Contents/Resources");
    }
    const std::string own = ownBundle(ownExecutable);
    // ownBundle() hands back its argument when it finds no bundle, which is what this comparison
    // detects.
    return own == ownExecutable ? Paths::parent(ownExecutable) : Paths::join(own, "Contents/Resources");
}

const std::optional<OrvoApplication>& orvoAppURL()
{
    static const std::optional<OrvoApplication> application = locate(ownExecutable());
    return application;
}

const std::string& orvo()
{
    static const std::string folder = resourcesFolder(orvoAppURL(), ownExecutable());
    return folder;
}

std::string brandMark()
{
    const std::string path = Paths::join(orvo(), "brand/orvo-mark.svg");
    // Looked up at each call, unlike the folder, so the file may appear or vanish while the helper
    // runs.
    return Files::itemExists(path) ? path : builtInBrandMark;
}

} // namespace OrvoHelperBundle
