// OrvoDriveHelper: the drive-watching agent. Takes no arguments (beyond --help and
// --version) and runs until SIGTERM, SIGINT or SIGHUP, which end it in order: the running
// scan and walks commit what they recorded, the idle inhibitor is released, and it exits
// with status 0. One runs per catalog.
#include "Catalog/CatalogDatabase.h"
#include "OrvoDriveHelper/DriveHelperAgent.h"
#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Process/CommandLine.h"
#include "Platform/Process/InstanceLock.h"
#include "Platform/Process/Log.h"
#include "Platform/Process/MainLoop.h"
#include "Platform/Process/StopSignals.h"
#include "Support/StavraSupportPaths.h"

#include <csignal>
#include <string>

namespace {

constexpr const char* lockName = "orvo-drive-helper.lock";

// In the support folder, beside the status file and the other files the agent writes:
// every agent of this user's data meets it there, whatever its environment. It must be
// held: an agent that cannot say whether another one runs would write over its status.
std::string instanceLockPath()
{
    return Paths::join(StavraSupportPaths::primaryRoot(), lockName);
}

// The catalog folder itself, which the agents of several support folders may share (the
// legacy folder, or a link from another home's support folder): every agent of the
// catalog meets its lock, whatever path led there, and no file in it can be removed to
// undo it. Named by its real path, which a link hides. A lock that cannot be taken there
// stops nothing: the catalog's own problem is then said in the status file.
std::string catalogFolder()
{
    return Paths::resolveLinks(StavraSupportPaths::fileCatalogDir());
}

// Said once at start: the refreshes after it find no drive there, and say nothing.
void logUnusableVolumesRoot(const std::string& root)
{
    std::string folder = root;
    if (!root.starts_with('/')) {
        folder = Paths::resolveLinks(root);
        Log::info("drive-helper", "The volumes root " + root + " is not an absolute path: it is taken from the"
            " current folder, as " + folder + "; set ORVO_VOLUMES_ROOT to an absolute path");
    }
    if (!Files::itemExists(folder)) {
        Log::info("drive-helper", "The volumes root " + folder
            + " does not exist: no drive is seen until drives are mounted in it");
    } else if (!Files::isDirectory(folder)) {
        Log::info("drive-helper", "The volumes root " + folder + " is not a folder: no drive is seen there");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto status = CommandLine::answerWithoutArguments(
            {.name = "OrvoDriveHelper",
             .about = "The Orvo drive agent: records the destination drives mounted in the volumes root\n"
                      "($ORVO_VOLUMES_ROOT, else /run/media/<user> or /media/<user>) in the catalog, scans\n"
                      "each new one and watches their folders, until SIGTERM, SIGINT or SIGHUP.\n"
                      "One runs per user.\n"
                      "It logs to standard error in a terminal or without a journal, else to the journal\n"
                      "(journalctl --user -t OrvoDriveHelper); ORVO_LOG_DEBUG=1 adds the debug lines."},
            argc, argv)) {
        return *status;
    }
    MainLoop loop;
    const StopSignals stopSignals(loop); // before any thread starts

    const InstanceLock instance(instanceLockPath());
    if (!instance.held()) {
        Log::stderrLine(instance.refusal("OrvoDriveHelper"));
        return 1;
    }
    const InstanceLock catalogLock(catalogFolder(), FileLock::Item::folder);
    if (catalogLock.heldByAnother()) {
        Log::stderrLine(catalogLock.refusal("OrvoDriveHelper"));
        return 1;
    }

    const Paths::VolumesRootChoice volumesRoot = Paths::volumesRootChoice();
    Log::info("drive-helper", "Watching the volumes root " + volumesRoot.path + " (" + volumesRoot.reason + ")");
    logUnusableVolumesRoot(volumesRoot.path);
    Log::info("drive-helper", "Catalog: " + CatalogDatabase::shared().path());
    Log::info("drive-helper", "Log: " + Log::destination()
        + (Log::debugWanted() ? ", with debug lines" : "; ORVO_LOG_DEBUG=1 adds debug lines"));

    {
        DriveHelperAgent agent(loop, CatalogDatabase::shared());
        agent.start();
        loop.run();
        Log::info("drive-helper", "Stopping on " + StopSignals::name(stopSignals.received().value_or(SIGTERM)));
    }
    // Its log written into the catalog file and removed, unless another program still has
    // the file open: a backup put in its place before the next start is opened whole.
    CatalogDatabase::shared().letGo();
    Log::info("drive-helper", "Orvo drive helper stopped");
    return 0;
}
