#include "OrvoResolveHelper/OrvoAppLauncher.h"

#include "Platform/Log.h"
#include "Platform/Processes.h"
#include "Resolve/ResolveHelperStatus.h"

#include <algorithm>

namespace {
constexpr const char* logCategory = "resolve-helper";
}

OrvoAppLauncher::Workspace OrvoAppLauncher::Workspace::system()
{
    return {Processes::spawnDetached, Processes::reapIfEnded, Processes::isRunning};
}

OrvoAppLauncher::OrvoAppLauncher(std::optional<OrvoApplication> application, Workspace workspace)
    : application_(std::move(application)), workspace_(std::move(workspace))
{
}

void OrvoAppLauncher::launchOrvo(bool daemon)
{
    if (!application_) {
        Log::error(logCategory, "Orvo.app not found next to Resolve helper");
        return;
    }
    auto argv = application_->command;
    if (daemon) argv.push_back(daemonArgument);
    std::string error;
    if (const auto pid = workspace_.spawn(argv, error)) {
        launched_.push_back(*pid);
    } else {
        Log::error(logCategory, "Launch Orvo failed: " + error);
    }
}

void OrvoAppLauncher::openOrvo()
{
    ResolveHelperStatus::requestShowMainWindow();
    std::string error;
    if (const auto pid = workspace_.spawn({"xdg-open", openURL}, error)) {
        urlOpener_ = pid;
    } else {
        launchOrvo(false);
    }
}

void OrvoAppLauncher::collectEnded()
{
    std::erase_if(launched_, [&](pid_t pid) { return workspace_.reapIfEnded(pid).has_value(); });
    if (urlOpener_) {
        if (const auto status = workspace_.reapIfEnded(*urlOpener_)) {
            urlOpener_.reset();
            // xdg-open failing means no handler for the scheme: start the application itself.
            if (*status != 0) launchOrvo(false);
        }
    }
}

void OrvoAppLauncher::keepOrvoRunning()
{
    collectEnded();
    if (ResolveHelperStatus::hasPendingShowMainWindow(pendingShowMaxAge)) return;
    if (!launched_.empty()) return;
    if (application_ && workspace_.isRunning(application_->executable)) return;
    launchOrvo(true);
}
