// OrvoDriveHelper: the drive-watching agent. Takes no arguments (beyond --help and
// --version) and runs until SIGTERM or SIGINT, which end it in order: the running scan
// and walks commit what they recorded, the idle inhibitor is released, and it exits with
// status 0. One runs per user.
#include "Catalog/CatalogDatabase.h"
#include "OrvoDriveHelper/DriveHelperAgent.h"
#include "Platform/Files/FileLock.h"
#include "Platform/Files/Paths.h"
#include "Platform/Process/CommandLine.h"
#include "Platform/Process/Log.h"
#include "Platform/Process/MainLoop.h"
#include "Platform/Process/StopSignals.h"
#include "Support/StavraSupportPaths.h"

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

// In the user's runtime folder, which lives as long as their login; the support folder
// where there is none.
std::string instanceLockPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime && *runtime ? runtime : StavraSupportPaths::primaryRoot();
    return Paths::join(folder, "orvo-drive-helper.lock");
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto status = CommandLine::answerWithoutArguments(
            {.name = "OrvoDriveHelper",
             .about = "The Orvo drive agent: records the destination drives mounted in the volumes root\n"
                      "($ORVO_VOLUMES_ROOT, else /run/media/<user> or /media/<user>) in the catalog, scans\n"
                      "each new one and watches their folders, until SIGTERM or SIGINT. One runs per user.\n"
                      "It logs to standard error in a terminal or without a journal, else to the journal\n"
                      "(journalctl --user -t OrvoDriveHelper); ORVO_LOG_DEBUG=1 adds the debug lines."},
            argc, argv)) {
        return *status;
    }
    MainLoop loop;
    const StopSignals stopSignals(loop); // before any thread starts

    const std::string lockPath = instanceLockPath();
    const FileLock instance(lockPath, FileLock::Mode::exclusive, FileLock::Wait::never);
    if (!instance.locked()) {
        Log::stderrLine("OrvoDriveHelper is already running for this user (" + lockPath
            + " is locked); this one exits.");
        return 1;
    }

    const Paths::VolumesRootChoice volumesRoot = Paths::volumesRootChoice();
    Log::info("drive-helper", "Watching the volumes root " + volumesRoot.path + " (" + volumesRoot.reason + ")");
    Log::info("drive-helper", "Catalog: " + CatalogDatabase::shared().path());
    Log::info("drive-helper", "Log: " + Log::destination()
        + (Log::debugWanted() ? ", with debug lines" : "; ORVO_LOG_DEBUG=1 adds debug lines"));

    {
        DriveHelperAgent agent(loop, CatalogDatabase::shared());
        agent.start();
        loop.run();
        Log::info("drive-helper",
            std::string("Stopping on ") + (stopSignals.received() == SIGINT ? "SIGINT" : "SIGTERM"));
    }
    Log::info("drive-helper", "Orvo drive helper stopped");
    return 0;
}
