// OrvoResolveHelper: the Resolve helper in the tray. No main window; the agent's tick,
// the tray icon, the panel's buttons, the quit notification and the stop signals drive
// everything. One runs per user's data.
#include "OrvoResolveHelper/OrvoHelperBundle.h"
#include "OrvoResolveHelper/ResolveForwarderLink.h"
#include "OrvoResolveHelper/ResolveHelperAgent.h"
#include "OrvoResolveHelper/ResolveHelperTray.h"
#include "Platform/Files/Paths.h"
#include "Platform/Process/CommandLine.h"
#include "Platform/Process/DistributedNotifications.h"
#include "Platform/Process/InstanceLock.h"
#include "Platform/Process/Log.h"
#include "Platform/Process/StopSignals.h"
#include "Resolve/HelperFiles/ResolveHelperStatus.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

namespace {

QStringList heldMessages;

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        heldMessages.append(qFormatLogMessage(type, context, message));
        return;
    }
    // The only fatal error while the application is made: no platform plugin could
    // open a display. Qt would abort (status 134) after a page about plugins.
    std::fputs("OrvoResolveHelper needs a desktop session: no display could be opened.\n", stderr);
    std::_Exit(1);
}

// The application, made with Qt's messages held back until it stands: a start outside
// a desktop session ends here with one line and status 1.
std::unique_ptr<QApplication> openDesktop(int& argc, char** argv)
{
    const QtMessageHandler previous = qInstallMessageHandler(holdMessage);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    for (const QString& line : std::exchange(heldMessages, {})) std::fprintf(stderr, "%s\n", qPrintable(line));
    return application;
}

// Beside the files the helper reads and writes, so that every helper of the same data
// meets it, whatever its session's environment says.
std::string instanceLockPath() { return Paths::join(ResolveHelperStatus::directory(), "resolve-helper.lock"); }

} // namespace

int main(int argc, char** argv)
{
    if (const auto status = CommandLine::answerWithoutArguments(
            {.name = "OrvoResolveHelper",
             .about = "The Orvo Resolve helper in the tray: shows the state of the Resolve work and the cloud\n"
                      "library, keeps the main application running, holds off idle sleep while a cloud project\n"
                      "is open, and forwards Resolve's library connections from 127.0.0.1:5432 to the cloud\n"
                      "library. One runs per user. Run it in a desktop session; it has no main window."},
            argc, argv)) {
        return *status;
    }
    StopSignals stopSignals; // before any thread starts
    // A second helper would show a second icon and fight the first over port 5432 and
    // status.json: it leaves before it has touched anything.
    std::optional<InstanceLock> instance(std::in_place, instanceLockPath());
    if (!instance->held()) {
        Log::stderrLine(instance->refusal("OrvoResolveHelper"));
        return 1;
    }
    const auto application = openDesktop(argc, argv);
    application->setApplicationName("OrvoResolveHelper");
    // The panel is the only window, and hiding it must not end the program.
    application->setQuitOnLastWindowClosed(false);

    {
        ResolveHelperAgent agent(makeCloudForwarder(), OrvoAppLauncher(OrvoHelperBundle::orvoAppURL()));
        ResolveHelperTray tray(agent);

        DistributedNotifications::Observer observer;
        std::unique_ptr<QSocketNotifier> bus;
        if (observer.connected()) {
            bus = std::make_unique<QSocketNotifier>(observer.fd(), QSocketNotifier::Read);
            QObject::connect(bus.get(), &QSocketNotifier::activated, [&observer] { observer.process(); });
        }
        std::unique_ptr<QSocketNotifier> stopNotifier;
        if (stopSignals.fd() >= 0) {
            stopNotifier = std::make_unique<QSocketNotifier>(stopSignals.fd(), QSocketNotifier::Read);
            QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, [&] {
                if (const auto signal = stopSignals.receive()) {
                    stopNotifier->setEnabled(false);
                    agent.quitOnSignal(*signal);
                }
            });
        }
        agent.start(tray, &observer);
        observer.process();
        application->exec();
    }
    // The agent has gone, and with it everything that writes the status files ("off"
    // last): a helper started meanwhile takes over now, while Qt still closes.
    instance.reset();
    return 0;
}
