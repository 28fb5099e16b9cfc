// Holds off idle sleep of the machine while a project from the cloud library is open in
// DaVinci Resolve, with a switch in the main application's user defaults and a grace of
// 120 s after the project closes. Main thread only.
#pragma once

#include "Platform/Process/Clock.h"

#include <functional>
#include <memory>
#include <optional>

class ResolveKeepAwake {
public:
    // A held lock, released when the last copy goes; null when the system refused one.
    using Hold = std::shared_ptr<void>;
    using Acquire = std::function<Hold()>;

    inline static const char* defaultsSuite = "com.stavra.orvo";
    inline static const char* defaultsKey = "orvo.resolve-helper.keepAwake";
    static constexpr double graceSeconds = 120;

    // The switch: the Boolean stored under the key; true when nothing, or no Boolean, is there.
    static bool isEnabled();
    static void setEnabled(bool enabled);

    // A logind idle inhibitor.
    static Acquire systemAcquire();

    explicit ResolveKeepAwake(Acquire acquire = systemAcquire());
    ~ResolveKeepAwake();
    ResolveKeepAwake(const ResolveKeepAwake&) = delete;
    ResolveKeepAwake& operator=(const ResolveKeepAwake&) = delete;

    // Called at every tick and right after the switch changes: an open project with the
    // switch on takes the lock (retried at every update while refused, which is logged
    // when it begins and when it ends); without one the lock is kept for the grace
    // period; the switch off drops it at once.
    void update(bool projectOpen);
    // Drops the lock now, if one is held.
    void release();

    bool held() const { return hold_ != nullptr; }
    const std::optional<Date>& idleSince() const { return idleSince_; }

private:
    void acquireIfNeeded();

    Acquire acquire_;
    Hold hold_;
    std::optional<Date> idleSince_;
    bool refused_ = false; // the last request for the lock was refused
};
