// Pauses cloud-library forwarding after repeated quick closes by the server, so that a
// wrong login or a refusing service is not hammered: three connections that the
// server ends within 5 s of becoming ready, inside 60 s, trip it; each trip pauses
// longer (30 s doubling to at most 900 s) until a connection lasts 30 s or more.
// Durations are measured on the steady clock, so a change of the wall clock neither
// trips nor releases it; pausedUntil is a wall-clock date, because it is shown to the
// user and written into status.json. A plain value, used by one owner at a time.
#pragma once

#include "Platform/Process/Clock.h"

#include <chrono>
#include <optional>
#include <vector>

class ResolveCloudRejectionBreaker {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    // Seconds, but for threshold.
    static constexpr double quickClose = 5;     // shorter than this, closed by the server: a rejection
    static constexpr double window = 60;        // rejections further back than this from the newest are forgotten
    static constexpr int threshold = 3;         // rejections inside the window that trip the breaker
    static constexpr double firstPause = 30;    // the first pause, and the one after a reset
    static constexpr double maxPause = 900;     // the pause never grows past this
    static constexpr double healthySession = 30; // a connection this long resets the counting

    // Counting, no pause.
    ResolveCloudRejectionBreaker() = default;

    // End of the current or last pause; absent before the first trip.
    const std::optional<Date>& pausedUntil() const { return pausedUntil_; }

    // pausedUntil is present and now is before it.
    bool isPaused(Date now) const;

    // Records the end of one forwarded connection, from the moment it became ready to
    // its end. A healthy connection clears the count and the pause length (not
    // pausedUntil); a quick close by the server counts; the third inside the window
    // trips the breaker: pausedUntil becomes the wall-clock time now (Clock::now())
    // plus the pause, whether or not a pause was running. True when this end tripped it.
    bool sessionEnded(SteadyTime openedAt, SteadyTime endedAt, bool serverClosedFirst);

    // Back to the start: no pause, no rejections, next pause 30 s.
    void reset();

private:
    std::optional<Date> pausedUntil_;
    std::vector<SteadyTime> recentRejections_; // end times of recent quick server-side closes
    double nextPause_ = firstPause;
};
