// An X server of the test's own (Xvfb) with a system tray along its bottom edge
// (trayer), and xdotool to find the windows of a program on it and to click. Programs
// the test starts with DISPLAY=display() put their tray icons there.
#pragma once

#include "Platform/Process/Subprocess.h"

#include <memory>
#include <string>
#include <vector>

class TrayDesktop {
public:
    struct Window {
        std::string id;
        int x = 0; // on the screen
        int y = 0;
        int width = 0;
        int height = 0;

        int centerX() const { return x + width / 2; }
        int centerY() const { return y + height / 2; }
    };

    // Starts both and waits until the tray shows.
    TrayDesktop();
    ~TrayDesktop();
    TrayDesktop(const TrayDesktop&) = delete;
    TrayDesktop& operator=(const TrayDesktop&) = delete;

    // Why there is no desktop (a program missing or not starting); empty when there is.
    const std::string& unavailable() const { return unavailable_; }
    // ":N"
    const std::string& display() const { return display_; }

    // The mapped windows of the program (by the instance name of its WM_CLASS), its tray
    // icons among them.
    std::vector<Window> windows(const std::string& program) const;
    // A left click at the point, the pointer moved there first.
    void click(int x, int y) const;

private:
    Subprocess::Result xdotool(const std::vector<std::string>& arguments) const;

    std::string unavailable_;
    std::string display_;
    std::unique_ptr<Subprocess> server_;
    std::unique_ptr<Subprocess> tray_;
};
