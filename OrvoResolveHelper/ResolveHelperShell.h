// The agent's side of the user interface: the tray item, the panel under it, the tick
// timer and the application's event loop. The Qt program gives it; tests give a fake.
// Main thread only.
#pragma once

#include <string>

class ResolveHelperShell {
public:
    virtual ~ResolveHelperShell() = default;
    // False without a system tray: then there is no tool tip and no panel to pop.
    virtual bool hasStatusItem() const = 0;
    // Shown as plain text, whatever characters it holds.
    virtual void setToolTip(const std::string& text) = 0;
    virtual bool isPanelVisible() const = 0;
    virtual void showPanel() = 0;
    virtual void closePanel() = 0;
    // Calls the agent's tick() every 2.0 s from now on; stopTicking() ends that.
    virtual void startTicking() = 0;
    virtual void stopTicking() = 0;
    virtual void removeStatusItem() = 0;
    // Ends the event loop; the program exits.
    virtual void terminate() = 0;
};
