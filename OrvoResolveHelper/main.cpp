// OrvoResolveHelper: the Resolve helper in the tray. No main window; the agent's tick,
// the tray icon, the panel's buttons and the quit notification drive everything.
#include "OrvoResolveHelper/OrvoHelperBundle.h"
#include "OrvoResolveHelper/ResolveForwarderLink.h"
#include "OrvoResolveHelper/ResolveHelperAgent.h"
#include "OrvoResolveHelper/ResolveHelperTray.h"
#include "Platform/CommandLine.h"
#include "Platform/DistributedNotifications.h"

#include <QApplication>
#include <QSocketNotifier>

int main(int argc, char** argv)
{
    if (const auto status = CommandLine::answerWithoutArguments(
            {.name = "OrvoResolveHelper",
             .about = "The Orvo Resolve helper in the tray: shows the state of the Resolve work and the cloud\n"
                      "library, keeps the main application running, holds off idle sleep while a cloud project\n"
                      "is open, and forwards Resolve's library connections from 127.0.0.1:5432 to the cloud\n"
                      "library. Run it in a desktop session; it has no main window."},
            argc, argv)) {
        return *status;
    }
    QApplication application(argc, argv);
    application.setApplicationName("OrvoResolveHelper");
    // The panel is the only window, and hiding it must not end the program.
    application.setQuitOnLastWindowClosed(false);

    ResolveHelperAgent agent(makeCloudForwarder(), OrvoAppLauncher(OrvoHelperBundle::orvoAppURL()));
    ResolveHelperTray tray(agent);

    DistributedNotifications::Observer observer;
    std::unique_ptr<QSocketNotifier> bus;
    if (observer.connected()) {
        bus = std::make_unique<QSocketNotifier>(observer.fd(), QSocketNotifier::Read);
        QObject::connect(bus.get(), &QSocketNotifier::activated, [&observer] { observer.process(); });
    }
    agent.start(tray, &observer);
    observer.process();
    application.exec();
    return 0;
}
