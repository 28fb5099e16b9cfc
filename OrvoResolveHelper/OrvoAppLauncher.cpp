/*
 * Starts the application or xdg-open through the injected process functions and tracks their pids
 * until they are reaped. keepOrvoRunning() is the step to call repeatedly: it first collects ended
 * programs, which may carry out the fallback of an earlier openOrvo(), and then decides about a
 * background start. The last failure texts are kept as state, so that repeating the same failure
 * logs nothing new.
 */
#include "OrvoResolveHelper/OrvoAppLauncher.h"

#include "Platform/Process/Log.h"
#include "Platform/Process/Processes.h"
#include "Platform/Process/UserNotifications.h"
#include "Resolve/HelperFiles/ResolveHelperStatus.h"

#include <algorithm>
#include <utility>

namespace {
constexpr const char* logCategory = "resolve-helper";
}

OrvoAppLauncher::Workspace OrvoAppLauncher::Workspace::system()
{
    return {Processes::spawnDetached, Processes::reapIfEnded, Processes::isRunning};
}

OrvoAppLauncher::OrvoAppLauncher(std::optional<OrvoApplication> application, Workspace workspace, Notify notify)
    : application_(std::move(application)),
      workspace_(std::move(workspace)),
      notify_(notify ? std::move(notify) : [](const std::string& title, const std::string& body) {
          UserNotifications::show(title, body);
      })
{
}

void OrvoAppLauncher::launchOrvo(bool daemon)
{
    if (!application_) {
        // Where it is looked for is fixed for the life of the process: it stays missing.
        if (!std::exchange(toldMissing_, true)) Log::error(logCategory, "Orvo not found: " + missingText);
        return;
    }
    const auto error = start(daemon);
    if (!error) {
        if (launchFailure_) Log::info(logCategory, "Launch Orvo works again: " + application_->location);
        launchFailure_.reset();
    } else if (launchFailure_ != error) {
        // A changed error text is logged even while starts keep failing; the same text again stays
        // silent.
        Log::error(logCategory, "Launch Orvo failed: " + *error);
        launchFailure_ = error;
    }
}

std::optional<std::string> OrvoAppLauncher::start(bool daemon)
{
    auto argv = application_->command;
    if (daemon) argv.push_back(daemonArgument);
    std::string error;
    const auto pid = workspace_.spawn(argv, error);
    if (!pid) return error;
    // From here on orvoIsRunning() is true, even before the program can be found by its
    // executable.
    launched_.push_back(*pid);
    std::string command;
    for (const auto& argument : argv) command += (command.empty() ? "" : " ") + argument;
    Log::info(logCategory, std::string(daemon ? "Started Orvo in the background" : "Started Orvo") + " (pid "
                               + std::to_string(*pid) + "): " + command);
    return std::nullopt;
}

bool OrvoAppLauncher::orvoIsRunning() const
{
    // A pid in launched_ counts as running until collectEnded() has reaped it.
    return !launched_.empty() || (application_ && workspace_.isRunning(application_->executable));
}

void OrvoAppLauncher::openOrvo()
{
    // Written before the URL is tried, so the request is in place whichever way the application
    // comes up. It also holds back the background start in keepOrvoRunning().
    ResolveHelperStatus::requestShowMainWindow();
    std::string error;
    if (const auto pid = workspace_.spawn({"xdg-open", openURL}, error)) {
        urlOpener_ = pid;
    } else {
        openWithoutURL(error);
    }
}

void OrvoAppLauncher::openWithoutURL(const std::string& why)
{
    if (!application_) {
        tellOpenFailed(why + ". " + missingText);
        notify_("Can’t open Orvo", missingText);
        return;
    }
    if (orvoIsRunning()) return;
    if (const auto error = start(false)) tellOpenFailed(why + ". Orvo did not start: " + *error);
    else openFailure_.reset();
}

void OrvoAppLauncher::tellOpenFailed(const std::string& why)
{
    if (openFailure_ == why) return;
    openFailure_ = why;
    Log::error(logCategory, "“Open Orvo” did nothing: " + why);
}

void OrvoAppLauncher::collectEnded()
{
    // An exit status of 0 also counts as ended, hence has_value(). This runs before the opener is
    // handled, so that the fallback below does not mistake an ended program for a running one.
    std::erase_if(launched_, [&](pid_t pid) { return workspace_.reapIfEnded(pid).has_value(); });
    if (urlOpener_) {
        if (const auto status = workspace_.reapIfEnded(*urlOpener_)) {
            urlOpener_.reset();
            // xdg-open failing means no handler for the scheme: start the application itself.
            if (*status != 0) {
                openWithoutURL("xdg-open found nothing that opens " + openURL + " (status " + std::to_string(*status) + ")");
            } else {
                openFailure_.reset();
            }
        }
    }
}

void OrvoAppLauncher::keepOrvoRunning()
{
    // Must come before both returns: a failed opener is dealt with even while its own show request
    // is pending.
    collectEnded();
    if (ResolveHelperStatus::hasPendingShowMainWindow(pendingShowMaxAge)) return;
    if (orvoIsRunning()) return;
    launchOrvo(true);
}
