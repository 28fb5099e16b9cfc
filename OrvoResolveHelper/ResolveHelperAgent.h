// The spine of the Resolve helper. Every 2.0 s it re-reads the files the main
// application writes and the forwarder's status, keeps the main application running,
// holds off idle sleep while a cloud project is open, refreshes the panel, pops it for a
// new render offer and announces uploads, saves, upload errors and cloud-library
// failures, each once. It turns the panel's buttons into requests to the main
// application and carries out the ways of quitting. Main thread only; it keeps no
// memory across runs.
#pragma once

#include "OrvoResolveHelper/HelperPanelModel.h"
#include "OrvoResolveHelper/OrvoAppLauncher.h"
#include "OrvoResolveHelper/ResolveForwarderControl.h"
#include "OrvoResolveHelper/ResolveHelperShell.h"
#include "OrvoResolveHelper/ResolveKeepAwake.h"
#include "Resolve/CloudLibrary/ResolveCloudStatus.h"
#include "Resolve/HelperFiles/ResolveHelperSnapshot.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace DistributedNotifications {
class Observer;
}

class ResolveHelperAgent {
public:
    using Notify = std::function<void(const std::string& title, const std::string& body)>;

    // The autostart entry that starts the helper at login.
    inline static const std::string launchAgentName = "com.stavra.orvo.resolve-helper";
    // How long quitting waits for the forwarder to report "off".
    static constexpr std::chrono::milliseconds forwarderStopWait{1000};

    // By default notifications go to the desktop's notification server and the idle
    // sleep hold is a logind inhibitor.
    ResolveHelperAgent(std::unique_ptr<ResolveForwarderControl> forwarder, OrvoAppLauncher launcher,
                       Notify notify = desktopNotify(), ResolveKeepAwake::Acquire keepAwake = {});

    // Once, before the event loop runs. Observes the quit notification on `observer`
    // when one is given.
    void start(ResolveHelperShell& shell, DistributedNotifications::Observer* observer);

    void tick();

    // The tray item was clicked.
    void togglePanel();
    void toggleKeepAwake();
    void openOrvo();
    void requestSync();
    void requestRenderUpload();
    void dismissRender();
    // The user quits from the panel: the helper stays off until the main application
    // turns it on again.
    void quitHelper();
    // The main application asked the helper to quit.
    void quitFromOrvo();
    // SIGTERM, SIGINT or SIGHUP came (a logout, the user's kill): like quitFromOrvo, the
    // helper stays on for the next login.
    void quitOnSignal(int signal);

    HelperPanelModel& panelModel() { return panelModel_; }
    bool resolveProjectIsOpen() const;
    const ResolveKeepAwake& keepAwake() const { return keepAwake_; }

    static Notify desktopNotify();

private:
    void readFiles();
    void updatePanel();
    void announceIfNeeded(const ResolveHelperSnapshot& previous);
    // The forwarder retries a busy port every 10 s: said once when it starts, with the
    // program that holds the port when it can be seen (never this helper), and once
    // when it ends.
    void logPortBusyChange();
    // A button whose request went to no session bus did nothing: logged once, until one
    // of its requests goes out again.
    void noteDelivery(const std::string& button, bool delivered);
    void finishQuit();

    std::unique_ptr<ResolveForwarderControl> cloudForwarder_;
    OrvoAppLauncher launcher_;
    Notify notify_;
    ResolveHelperShell* shell_ = nullptr;
    std::optional<std::string> lastNotifiedUpload_;
    std::optional<std::string> lastNotifiedSave_;
    std::optional<std::string> lastNotifiedError_;
    std::optional<std::string> lastNotifiedRenderOffer_;
    ResolveHelperSnapshot snapshot_ = ResolveHelperSnapshot::empty();
    ResolveCloudStatus cloudStatus_ = ResolveCloudStatus::off();
    std::optional<std::string> lastNotifiedCloudError_;
    bool portBusy_ = false;
    std::set<std::string> undelivered_; // buttons whose requests found no session bus
    ResolveKeepAwake keepAwake_;
    HelperPanelModel panelModel_;
};
