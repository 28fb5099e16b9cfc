// The helper's presence on the desktop: the tray icon with its tool tip, the panel
// under it and the 2.0 s tick on the Qt event loop. While the desktop has no system
// tray (a plain X server) there is no icon and no panel; the tick runs all the same.
#pragma once

#include "OrvoResolveHelper/HelperPanelController.h"
#include "OrvoResolveHelper/ResolveHelperShell.h"

#include <QIcon>
#include <QString>

#include <chrono>
#include <memory>

class QSystemTrayIcon;
class QTimer;
class ResolveHelperAgent;

class ResolveHelperTray : public ResolveHelperShell {
public:
    // Makes the tray icon, shown whenever the desktop has a system tray; its click
    // toggles the panel.
    explicit ResolveHelperTray(ResolveHelperAgent& agent);
    ~ResolveHelperTray() override;

    // The tray image: the brand mark 16 px high, its width kept in proportion (rounded),
    // white within a black rim of markRim px, so that it reads on dark and light trays
    // alike; else the theme's video icon; null when neither exists.
    static QIcon menuBarMark();
    static constexpr int markRim = 1;
    static int markWidth(double width, double height);

    // Rich text that shows exactly the given characters: tool tips are read as markup
    // whenever they look like it, and a project name must never be.
    static QString plainToolTip(const std::string& text);

    // How long after start a panel to be shown waits for the tray to take the icon.
    static constexpr std::chrono::milliseconds trayTakesIconWithin{5000};

    bool hasStatusItem() const override;
    void setToolTip(const std::string& text) override;
    bool isPanelVisible() const override;
    void showPanel() override;
    void closePanel() override;
    void startTicking() override;
    void stopTicking() override;
    void removeStatusItem() override;
    void terminate() override;

    HelperPanelController& panel() { return panel_; }

private:
    ResolveHelperAgent& agent_;
    HelperPanelController panel_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    QTimer* pollTimer_;
    QTimer* trayWait_; // asks again while a panel waits for the tray
    std::chrono::steady_clock::time_point iconShownAt_;
};
