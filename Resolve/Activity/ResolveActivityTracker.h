// Turns samples of the user's Resolve work into work sessions per project, answering
// each sample with heartbeats for the project in hand or the stop of a session with the
// time it ended. Pure logic over the samples: time comes only from Sample::now.
// Not for concurrent use: its owner calls it from one thread at a time.
#pragma once

#include "Platform/Process/Clock.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

class ResolveActivityTracker {
public:
    struct Sample {
        Date now;
        std::optional<std::string> projectId;
        std::optional<std::string> deliverableId;
        bool resolveFrontmost = false;
        double inputIdleSeconds = 0;
        bool rendering = false;
        std::optional<std::string> page; // for the ledger

        bool operator==(const Sample&) const = default;
    };

    struct Session {
        std::string projectId;
        std::optional<std::string> deliverableId;
        Date startedAt;
        Date lastHeartbeatAt;

        bool operator==(const Session&) const = default;
    };

    struct Heartbeat {
        std::string projectId;
        std::optional<std::string> deliverableId;
        bool operator==(const Heartbeat&) const = default;
    };
    struct Stop {
        std::string projectId;
        Date endedAt;
        bool operator==(const Stop&) const = default;
    };
    using Action = std::variant<Heartbeat, Stop>;

    // Seconds: input idle time below which a frontmost Resolve counts as engagement; how
    // long after the last engagement a session lives; the least time between heartbeats
    // of an unchanged session. They may be changed between calls.
    double inputIdleLimit;
    double idleTimeout;
    double heartbeatInterval;

    ResolveActivityTracker(double inputIdleLimit, double idleTimeout, double heartbeatInterval);

    // Zero, one or two actions (a stop before a heartbeat when the project changes).
    std::vector<Action> step(const Sample& sample);
    // The stop of the open session, if any.
    std::vector<Action> endAll(Date now);

    bool isActive() const { return session_.has_value(); }
    const std::optional<Session>& session() const { return session_; }
    const std::optional<Date>& lastEngagedAt() const { return lastEngagedAt_; }

    // Rendering, or frontmost with input idle for less than the limit.
    static bool isEngaged(const Sample& sample, double inputIdleLimit);

private:
    Stop close(Date now);

    std::optional<Session> session_;
    std::optional<Date> lastEngagedAt_; // only ever moves forward
};
