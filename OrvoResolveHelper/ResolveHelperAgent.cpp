/*
 * Drives the helper from periodic ticks, panel callbacks and quit requests. A tick reads the files
 * into snapshot_ and cloudStatus_, and the later steps work from those two: the sleep hold, the
 * panel, the notifications and the port log. The lastNotified fields, portBusy_ and undelivered_
 * remember what was already said, so that a state which lasts is not told again at each tick.
 * start() has to come first because it sets shell_ and the panel's callbacks, and all the ways of
 * quitting meet in finishQuit().
 */
#include "OrvoResolveHelper/ResolveHelperAgent.h"

#include "Platform/Formats/Iso8601.h"
#include "Platform/Process/AutostartEntries.h"
#include "Platform/Process/DistributedNotifications.h"
#include "Platform/Process/Log.h"
#include "Platform/Process/Processes.h"
#include "Platform/Process/StopSignals.h"
#include "Platform/Process/UserNotifications.h"
#include "Resolve/CloudLibrary/ResolveCloudLibraryFiles.h"
#include "Resolve/HelperFiles/ResolveActivitySnapshot.h"
#include "Resolve/HelperFiles/ResolveHelperOwnership.h"
#include "Resolve/HelperFiles/ResolveHelperStatus.h"
#include "Resolve/HelperFiles/ResolveRenderOfferStore.h"

#include <unistd.h>

#include <thread>

namespace {

constexpr const char* logCategory = "resolve-helper";

// The main application writes its status at least this often while Resolve has a project open.
constexpr double openProjectFreshSeconds = 600;

} // namespace

ResolveHelperAgent::Notify ResolveHelperAgent::desktopNotify()
{
    return [](const std::string& title, const std::string& body) { UserNotifications::show(title, body); };
}

// An empty keepAwake function is replaced by the system's own hold, so keepAwake_ gets a source in
// either case.
ResolveHelperAgent::ResolveHelperAgent(std::unique_ptr<ResolveForwarderControl> forwarder, OrvoAppLauncher launcher,
                                       Notify notify, ResolveKeepAwake::Acquire keepAwake)
    : cloudForwarder_(std::move(forwarder)),
      launcher_(std::move(launcher)),
      notify_(std::move(notify)),
      keepAwake_(keepAwake ? std::move(keepAwake) : ResolveKeepAwake::systemAcquire())
{
}

// The files are read once before ticking begins. Upload and save stamps already there become the
// state the first tick compares with, so they are not announced as new. An error or cloud failure
// already there is announced at the first tick, because those are compared only with what was last
// announced.
void ResolveHelperAgent::start(ResolveHelperShell& shell, DistributedNotifications::Observer* observer)
{
    shell_ = &shell;
    panelModel_.onOpenOrvo = [this] {
        shell_->closePanel();
        openOrvo();
    };
    panelModel_.onSync = [this] { requestSync(); };
    panelModel_.onToggleKeepAwake = [this] { toggleKeepAwake(); };
    panelModel_.onQuit = [this] { quitHelper(); };
    panelModel_.onUploadRender = [this] { requestRenderUpload(); };
    panelModel_.onDismissRender = [this] { dismissRender(); };

    readFiles();
    updatePanel();
    cloudForwarder_->reloadIfNeeded();
    launcher_.keepOrvoRunning();
    if (observer) observer->observe(ResolveHelperStatus::quitNotification, [this](const std::string&) { quitFromOrvo(); });
    shell.startTicking();
    Log::info(logCategory, "Orvo Resolve helper started");
}

void ResolveHelperAgent::readFiles()
{
    snapshot_ = ResolveHelperStatus::load();
    cloudStatus_ = ResolveCloudLibraryFiles::loadStatus();
}

void ResolveHelperAgent::tick()
{
    // Copied before readFiles() overwrites snapshot_: announceIfNeeded() finds new uploads and
    // saves by comparing the two.
    const ResolveHelperSnapshot previous = snapshot_;
    cloudForwarder_->reloadIfNeeded();
    readFiles();
    launcher_.keepOrvoRunning();
    // Needs the files just read, since resolveProjectIsOpen() judges by both the snapshot and the
    // cloud status.
    keepAwake_.update(resolveProjectIsOpen());
    updatePanel();
    announceIfNeeded(previous);
    logPortBusyChange();
}

void ResolveHelperAgent::logPortBusyChange()
{
    const bool busy = cloudStatus_.state == ResolveCloudStatus::State::portBusy;
    // portBusy_ holds what the log said last, not what the last status said.
    if (busy == portBusy_) return;
    const std::string port = std::to_string(ResolveCloudLibraryFiles::resolvePort);
    if (busy) {
        const auto holder = Processes::listeningOn(ResolveCloudLibraryFiles::resolvePort);
        // The port is this helper's own: the status read is older than its listener, or
        // was written by someone else.
        if (holder && holder->pid == getpid()) return;
        // Set only after the check above, so when this process itself holds the port, the next
        // tick that reads a busy status looks again.
        portBusy_ = true;
        const std::string by = holder ? " by " + holder->name + " (pid " + std::to_string(holder->pid) + ")" : "";
        Log::error(logCategory, "Port " + port + " is in use" + by + ": the cloud library is offline until it is free");
    } else {
        portBusy_ = false;
        Log::info(logCategory, "Port " + port + " no longer keeps the cloud library offline");
    }
}

bool ResolveHelperAgent::resolveProjectIsOpen() const
{
    if (!snapshot_.openProject || snapshot_.openProject->empty()) return false;
    if (cloudStatus_.state != ResolveCloudStatus::State::listening) return false;
    // The main application stamps with fractions of a second; a stamp without one comes
    // from elsewhere and says nothing about an open project.
    const auto updatedAt = Iso8601::parse(snapshot_.updatedAt);
    if (!updatedAt || Iso8601::parseWholeSeconds(snapshot_.updatedAt)) return false;
    // An age of 599 s is fresh and one of 600 s is not. A stamp ahead of the clock gives a
    // negative age and counts as fresh.
    return std::chrono::duration<double>(Clock::now() - *updatedAt).count() < openProjectFreshSeconds;
}

void ResolveHelperAgent::updatePanel()
{
    panelModel_.setHelper(snapshot_);
    panelModel_.setActivity(ResolveActivitySnapshot::load());
    panelModel_.setCloud(cloudStatus_);
    panelModel_.setKeepAwake(ResolveKeepAwake::isEnabled());

    // Id and state are copied because setRenderOffer() below replaces the offer they are compared
    // with.
    std::optional<std::string> previousId;
    std::optional<ResolveRenderOffer::State> previousState;
    if (const auto& offer = panelModel_.renderOffer()) {
        previousId = offer->id;
        previousState = offer->state;
    }
    panelModel_.setRenderOffer(ResolveRenderOfferStore::load());
    const auto& offer = panelModel_.renderOffer();
    const auto& activity = panelModel_.activity();

    const bool hasButton = shell_ && shell_->hasStatusItem();
    if (hasButton) {
        // The first that applies gives the tool tip: an offer not dismissed, the activity's
        // project name, its Resolve project name, then the status line.
        if (offer && offer->state != ResolveRenderOffer::State::dismissed) {
            shell_->setToolTip(offer->message.value_or("Orvo · Render ready"));
        } else if (const auto name = activity.projectName ? activity.projectName : activity.resolveProjectName) {
            shell_->setToolTip("Orvo · " + *name);
        } else {
            shell_->setToolTip(snapshot_.statusLine.empty() ? "Orvo Resolve" : snapshot_.statusLine);
        }
    }

    if (!offer || offer->state != ResolveRenderOffer::State::pending) return;
    // Only the change to pending goes further. An offer that went from pending to failed and back
    // pops the panel again, but its id is still in lastNotifiedRenderOffer_, so no second
    // notification goes out.
    if (previousId == offer->id && previousState == ResolveRenderOffer::State::pending) return;
    if (hasButton && !shell_->isPanelVisible()) shell_->showPanel();
    // Without a tray the notification is the only sign of the render, so it goes out anyway.
    if (lastNotifiedRenderOffer_ != offer->id) {
        lastNotifiedRenderOffer_ = offer->id;
        notify_("Resolve render finished", offer->perfectMatch
                                               ? "Exact match — uploading " + offer->versionLabel() + "…"
                                               : "Upload “" + offer->fileName + "” as " + offer->versionLabel() + "?");
    }
}

void ResolveHelperAgent::announceIfNeeded(const ResolveHelperSnapshot& previous)
{
    // A stamp is announced when it differs both from the previous tick's and from the last one
    // announced. The order of stamps plays no part: s2 followed by s1 makes two announcements.
    const auto& upload = snapshot_.lastUploadedAt;
    if (upload && upload != previous.lastUploadedAt && upload != lastNotifiedUpload_) {
        lastNotifiedUpload_ = upload;
        notify_("Resolve library uploaded",
                "“" + snapshot_.lastUploadedProject.value_or("library") + "” is on the workspace cloud.");
    }
    const auto& save = snapshot_.lastSavedAt;
    if (save && save != previous.lastSavedAt && save != lastNotifiedSave_) {
        lastNotifiedSave_ = save;
        notify_("Resolve saved", "“" + snapshot_.openProject.value_or("project") + "” was saved locally — uploading…");
    }
    // Compared only with the last error announced, and an empty or missing error does not clear
    // that. E1, none, E1 is told once; E1, E2, E1 is told three times.
    const auto& error = snapshot_.lastError;
    if (error && !error->empty() && error != lastNotifiedError_) {
        lastNotifiedError_ = error;
        notify_("Resolve upload failed", *error);
    }
    switch (cloudStatus_.state) {
    case ResolveCloudStatus::State::portBusy:
    case ResolveCloudStatus::State::error:
        if (lastNotifiedCloudError_ != cloudStatus_.message) {
            lastNotifiedCloudError_ = cloudStatus_.message;
            notify_("Cloud library unavailable", cloudStatus_.message);
        }
        break;
    // Only listening clears the memory. After a stretch of off or starting, the same failure
    // message stays unannounced.
    case ResolveCloudStatus::State::listening: lastNotifiedCloudError_.reset(); break;
    case ResolveCloudStatus::State::off:
    case ResolveCloudStatus::State::starting: break;
    }
}

void ResolveHelperAgent::togglePanel()
{
    if (!shell_ || !shell_->hasStatusItem()) return;
    // Read again so that the panel opens with the files as they are now, not as they were at the
    // last tick.
    readFiles();
    updatePanel();
    if (shell_->isPanelVisible()) shell_->closePanel();
    else shell_->showPanel();
}

void ResolveHelperAgent::toggleKeepAwake()
{
    ResolveKeepAwake::setEnabled(!ResolveKeepAwake::isEnabled());
    // Applied at once, so the hold does not wait for the next tick to follow the new setting.
    keepAwake_.update(resolveProjectIsOpen());
    updatePanel();
}

void ResolveHelperAgent::openOrvo() { launcher_.openOrvo(); }

void ResolveHelperAgent::requestSync()
{
    noteDelivery("Sync now", DistributedNotifications::post(ResolveHelperStatus::syncNowNotification));
    launcher_.keepOrvoRunning();
}

void ResolveHelperAgent::requestRenderUpload()
{
    const auto& offer = panelModel_.renderOffer();
    if (!offer) return;
    noteDelivery("Upload", ResolveRenderOfferStore::requestUpload(offer->id));
    launcher_.keepOrvoRunning();
}

void ResolveHelperAgent::dismissRender()
{
    if (const auto& offer = panelModel_.renderOffer()) {
        noteDelivery("Not now", ResolveRenderOfferStore::requestDismiss(offer->id));
    }
}

void ResolveHelperAgent::noteDelivery(const std::string& button, bool delivered)
{
    if (delivered) {
        undelivered_.erase(button);
    } else if (undelivered_.insert(button).second) {
        Log::error(logCategory, "“" + button + "” did nothing: without a session bus no request reaches Orvo");
    }
}

void ResolveHelperAgent::quitHelper()
{
    // These two steps set this way of quitting apart from the others: the off mark and the removal
    // of the autostart entry. If the removal fails it is logged and the helper quits all the same.
    ResolveHelperOwnership::setOffByUser(true);
    if (const auto error = AutostartEntries::unregister(launchAgentName)) {
        Log::error(logCategory, "Unregister failed: " + *error);
    }
    finishQuit();
}

void ResolveHelperAgent::quitFromOrvo()
{
    Log::info(logCategory, "Quit requested by Orvo");
    finishQuit();
}

void ResolveHelperAgent::quitOnSignal(int signal)
{
    Log::info(logCategory, "Quit on " + StopSignals::name(signal));
    finishQuit();
}

// Ticking ends first, since a tick would call reloadIfNeeded() on the forwarder that is being
// stopped. The wait blocks the calling thread for about forwarderStopWait at most, and the shell
// is terminated last. shell_ is null if start() has not run, and then only the hold and the
// forwarder are ended.
void ResolveHelperAgent::finishQuit()
{
    if (shell_) shell_->stopTicking();
    keepAwake_.release();
    cloudForwarder_->stop();
    // Resolve and the main application read status.json after the helper has gone: wait,
    // a little, until the forwarder has really stopped and says so.
    const auto deadline = std::chrono::steady_clock::now() + forwarderStopWait;
    // The forwarder reports only through its status file, so the file is polled. The steady clock
    // keeps the limit right when the wall clock is set meanwhile.
    while (ResolveCloudLibraryFiles::loadStatus().state != ResolveCloudStatus::State::off
           && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (shell_) {
        shell_->closePanel();
        shell_->removeStatusItem();
        shell_->terminate();
    }
}
