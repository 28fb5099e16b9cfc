// Stand-ins for the helper's outside world in its tests: processes, the tray and panel,
// the forwarder and the desktop's notifications. Each records what was asked of it.
#pragma once

#include "OrvoResolveHelper/OrvoAppLauncher.h"
#include "OrvoResolveHelper/ResolveForwarderControl.h"
#include "OrvoResolveHelper/ResolveHelperShell.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Programs "start" with increasing pids and run until a test ends them.
struct FakeWorkspace {
    std::vector<std::vector<std::string>> spawned;
    std::map<pid_t, int> ended; // exit status of each pid that has ended
    std::set<pid_t> reaped;
    std::set<std::string> runningExecutables;
    bool spawnFails = false;
    pid_t nextPid = 1000;

    pid_t lastPid() const { return nextPid - 1; }

    OrvoAppLauncher::Workspace workspace()
    {
        return {
            [this](const std::vector<std::string>& argv, std::string& error) -> std::optional<pid_t> {
                if (spawnFails) {
                    error = argv[0] + ": No such file or directory";
                    return std::nullopt;
                }
                spawned.push_back(argv);
                return nextPid++;
            },
            [this](pid_t pid) -> std::optional<int> {
                const auto found = ended.find(pid);
                if (found == ended.end() || reaped.contains(pid)) return std::nullopt;
                reaped.insert(pid);
                return found->second;
            },
            [this](const std::string& executable) { return runningExecutables.contains(executable); },
        };
    }
};

struct FakeShell : ResolveHelperShell {
    bool statusItem = true;
    std::vector<std::string> toolTips;
    bool panelVisible = false;
    int panelShows = 0;
    bool ticking = false;
    bool terminated = false;
    // Runs when terminate() is called, to look at the files as the program ends.
    std::function<void()> onTerminate = [] {};

    bool hasStatusItem() const override { return statusItem; }
    void setToolTip(const std::string& text) override { toolTips.push_back(text); }
    bool isPanelVisible() const override { return panelVisible; }
    void showPanel() override
    {
        panelVisible = true;
        ++panelShows;
    }
    void closePanel() override { panelVisible = false; }
    void startTicking() override { ticking = true; }
    void stopTicking() override { ticking = false; }
    void removeStatusItem() override { statusItem = false; }
    void terminate() override
    {
        terminated = true;
        onTerminate();
    }
};

struct FakeForwarder : ResolveForwarderControl {
    int reloads = 0;
    int stops = 0;
    std::function<void()> onStop = [] {};

    void reloadIfNeeded() override { ++reloads; }
    void stop() override
    {
        ++stops;
        onStop();
    }
};

struct Notifications {
    std::vector<std::pair<std::string, std::string>> posted;

    std::function<void(const std::string&, const std::string&)> notify()
    {
        return [this](const std::string& title, const std::string& body) { posted.emplace_back(title, body); };
    }
    // The titles and bodies posted since the last call.
    std::vector<std::pair<std::string, std::string>> take() { return std::exchange(posted, {}); }
};

// An idle-sleep lock that counts how many are held.
struct CountedLock {
    explicit CountedLock(int& count) : count_(count) { ++count_; }
    ~CountedLock() { --count_; }
    CountedLock(const CountedLock&) = delete;
    CountedLock& operator=(const CountedLock&) = delete;

private:
    int& count_;
};
