// Starting the main application and keeping it running. The helper starts it in the
// background with "--resolve-daemon" whenever it is not running, and asks it to show
// itself through its URL scheme. Programs it started are remembered until they end, so
// an application still starting (not yet recognisable among the user's processes) is
// never started a second time, and one that runs is never started beside itself. A
// missing application and failing starts are logged once when they begin and once when
// they end; every start is logged, and so is an "Open Orvo" that opened nothing, once
// for each reason. Main thread only.
#pragma once

#include "OrvoResolveHelper/OrvoHelperBundle.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

class OrvoAppLauncher {
public:
    // The process operations used; Processes' by default, replaced in tests.
    struct Workspace {
        std::function<std::optional<pid_t>(const std::vector<std::string>&, std::string& error)> spawn;
        std::function<std::optional<int>(pid_t)> reapIfEnded;
        std::function<bool(const std::string& executable)> isRunning;
        static Workspace system();
    };

    inline static const std::string daemonArgument = "--resolve-daemon";
    inline static const std::string openURL = "stavra-orvo://open";
    // A show-main-window request this young means the main application is on its way.
    static constexpr double pendingShowMaxAge = 20;

    // Tells the user something (a desktop notification by default).
    using Notify = std::function<void(const std::string& title, const std::string& body)>;

    // What is missing on Linux when there is no main application.
    inline static const std::string missingText = "No desktop entry com.stavra.orvo.desktop was found on this computer.";

    explicit OrvoAppLauncher(std::optional<OrvoApplication> application, Workspace workspace = Workspace::system(),
                             Notify notify = {});

    // Starts the main application, with "--resolve-daemon" as its only argument when
    // `daemon` is true; returns at once. Failures are logged.
    void launchOrvo(bool daemon);

    // Writes the show-main-window request and opens stavra-orvo://open with xdg-open.
    // When that cannot be opened, the main application is started instead, unless it
    // runs already (the request makes it show itself); noticed when xdg-open has ended,
    // at the next keepOrvoRunning(). Without a main application the user is told.
    void openOrvo();

    // Starts the main application in the background unless a show-main-window request
    // is pending, a program started here is still running, or a process of the user
    // runs the main application's program.
    void keepOrvoRunning();

private:
    void collectEnded();
    bool orvoIsRunning() const;
    // Starts the application and logs the start; the error when it did not start.
    std::optional<std::string> start(bool daemon);
    // What openOrvo() does when the URL found no handler, `why` saying what happened to it.
    void openWithoutURL(const std::string& why);
    // Logs why "Open Orvo" opened nothing, unless that was the last reason logged.
    void tellOpenFailed(const std::string& why);

    std::optional<OrvoApplication> application_;
    Workspace workspace_;
    Notify notify_;
    std::vector<pid_t> launched_;
    std::optional<pid_t> urlOpener_;
    bool toldMissing_ = false;
    std::optional<std::string> launchFailure_; // the last start's error, until one works
    std::optional<std::string> openFailure_;   // why "Open Orvo" last opened nothing, until it opens
};
