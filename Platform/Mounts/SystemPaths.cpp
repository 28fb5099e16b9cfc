/*
 * Keeps one process-wide optional set of replacement paths behind a mutex; current() returns a
 * copy, so a caller's paths stay unchanged when an override ends.
 */
#include "Platform/Mounts/SystemPaths.h"

#include <mutex>
#include <optional>

namespace {

std::mutex overrideMutex;
std::optional<SystemPaths> installed;

} // namespace

SystemPaths SystemPaths::current()
{
    std::lock_guard lock(overrideMutex);
    return installed.value_or(SystemPaths{});
}

SystemPaths::Override::Override(SystemPaths paths)
{
    std::lock_guard lock(overrideMutex);
    installed = std::move(paths);
}

SystemPaths::Override::~Override()
{
    std::lock_guard lock(overrideMutex);
    installed.reset();
}
