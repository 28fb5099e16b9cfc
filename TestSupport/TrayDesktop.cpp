/*
 * Brings up Xvfb, then trayer on the display Xvfb chose, and waits for the panel to become
 * visible. A failed step does not throw: it records a reason in unavailable_ and ends the
 * constructor, so callers check unavailable() before using the desktop. Searching, measuring and
 * clicking all go through xdotool(), which directs the command to display_ instead of the display
 * in the test's own environment.
 */
#include "TestSupport/TrayDesktop.h"

#include "Platform/Process/Processes.h"
#include "TestSupport/Eventually.h"

#include <csignal>
#include <cstdlib>
#include <map>
#include <sstream>

using namespace std::chrono_literals;

TrayDesktop::TrayDesktop()
{
    for (const char* program : {"Xvfb", "trayer", "xdotool"}) {
        if (!Processes::resolveExecutable(program)) {
            unavailable_ = std::string(program) + " is not installed";
            return;
        }
    }
    // Xvfb picks a free display itself and tells its number.
    server_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1024x640x24", "-nolisten", "tcp"});
    // Xvfb writes the number once it is ready for clients, so this line also signals that trayer
    // can start. A line of "7" gives the display ":7".
    const auto number = server_->readLine(30s);
    if (!number || number->empty()) {
        unavailable_ = "Xvfb did not start";
        return;
    }
    display_ = ":" + *number;
    Subprocess::Options options;
    options.environment = std::vector<std::string>{"DISPLAY=" + display_, "PATH=/usr/bin:/bin"};
    tray_ = std::make_unique<Subprocess>(std::vector<std::string>{"trayer", "--height", "24"}, options);
    // The name is a regular expression; the anchors keep out windows whose title merely contains
    // "panel".
    const bool shown = eventually(
        [&] { return xdotool({"search", "--onlyvisible", "--name", "^panel$"}).exitStatus == 0; }, 30s, 50ms);
    if (!shown) unavailable_ = "trayer did not show";
}

TrayDesktop::~TrayDesktop()
{
    // The tray is a client of the server, so it is signalled first. Either pointer is null when
    // the constructor stopped early.
    for (auto* child : {tray_.get(), server_.get()}) {
        if (child) kill(child->pid(), SIGTERM);
    }
}

Subprocess::Result TrayDesktop::xdotool(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Subprocess::Options options;
    options.environment = std::vector<std::string>{"DISPLAY=" + display_, "PATH=/usr/bin:/bin"};
    return Subprocess::run(argv, {}, options);
}

std::vector<TrayDesktop::Window> TrayDesktop::windows(const std::string& program) const
{
    std::vector<Window> found;
    // xdotool takes the name as a regular expression too, so "foo" also finds "foobar".
    std::istringstream ids(xdotool({"search", "--onlyvisible", "--classname", program}).out);
    for (std::string id; ids >> id;) {
        // Lines of X=, Y=, WIDTH=, HEIGHT= (and WINDOW=, SCREEN=); nothing for a window gone since.
        std::istringstream shell(xdotool({"getwindowgeometry", "--shell", id}).out);
        Window window{id};
        // The pointers lead into this round's window, so parsed numbers land in it directly.
        // "WIDTH=24" splits at index 5 into the key WIDTH and the value 24; SCREEN has no entry
        // and is passed over.
        const std::map<std::string, int*> fields{
            {"X", &window.x}, {"Y", &window.y}, {"WIDTH", &window.width}, {"HEIGHT", &window.height}};
        size_t read = 0;
        for (std::string line; std::getline(shell, line);) {
            const auto equals = line.find('=');
            if (equals == std::string::npos) continue;
            if (const auto field = fields.find(line.substr(0, equals)); field != fields.end()) {
                *field->second = std::atoi(line.c_str() + equals + 1);
                ++read;
            }
        }
        // A window that closed after the search leaves read at 0 instead of 4 and is dropped, not
        // reported with zero size.
        if (read == fields.size()) found.push_back(window);
    }
    return found;
}

void TrayDesktop::click(int x, int y) const
{
    // One xdotool run carries out both commands in order. Its result is ignored, so a failed click
    // shows only in what the test observes next.
    xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
}
