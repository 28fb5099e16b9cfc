/*
 * Keeps at most one open session and the time of the latest engagement, and decides from each
 * sample whether to open, continue or close. A sample first updates the engagement time, and only
 * then is the session judged, so a closing session ends at the newest engagement known. The
 * engagement time outlives sessions and is shared between projects.
 */
#include "Resolve/Activity/ResolveActivityTracker.h"

#include <algorithm>
#include <cmath>

namespace {

double secondsBetween(Date later, Date earlier)
{
    return std::chrono::duration<double>(later - earlier).count();
}

// The date `seconds` before `date`, held at the distant past: an idle time from the
// system can be any number, and no engagement lies before year 1.
Date minus(Date date, double seconds)
{
    const Date earliest = Clock::distantPast();
    // A negative idle time counts as none, so engagement never lands after the sample.
    seconds = std::max(seconds, 0.0);
    // Compared as doubles before the cast, because a value such as 1e20 seconds does not fit in
    // integer microseconds and converting it would be undefined.
    if (seconds >= secondsBetween(date, earliest)) return std::min(date, earliest);
    return date - std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(seconds));
}

} // namespace

ResolveActivityTracker::ResolveActivityTracker(double inputIdleLimit, double idleTimeout, double heartbeatInterval)
    : inputIdleLimit(inputIdleLimit)
    , idleTimeout(idleTimeout)
    , heartbeatInterval(heartbeatInterval)
{
}

bool ResolveActivityTracker::isEngaged(const Sample& sample, double inputIdleLimit)
{
    // A NaN idle time fails the comparison, so only rendering can make such a sample engaged.
    return sample.rendering || (sample.resolveFrontmost && sample.inputIdleSeconds < inputIdleLimit);
}

std::vector<ResolveActivityTracker::Action> ResolveActivityTracker::step(const Sample& sample)
{
    const Date now = sample.now;
    std::optional<Date> engagedAt;
    if (sample.rendering) engagedAt = now;
    else if (isEngaged(sample, inputIdleLimit)) engagedAt = minus(now, sample.inputIdleSeconds);
    // An older engagement never replaces a newer one; value_or covers the first.
    if (engagedAt) lastEngagedAt_ = std::max(*engagedAt, lastEngagedAt_.value_or(*engagedAt));
    const bool recent = lastEngagedAt_ && secondsBetween(now, *lastEngagedAt_) < idleTimeout;

    std::vector<Action> actions;
    // Reads projectId without a check, so callers must test it first. Both times start at now,
    // making the next regular heartbeat due one interval later.
    const auto open = [&] {
        session_ = Session{*sample.projectId, sample.deliverableId, now, now};
        actions.push_back(Heartbeat{*sample.projectId, sample.deliverableId});
    };
    if (!session_) {
        if (sample.projectId && recent) open();
        return actions;
    }
    if (sample.projectId != session_->projectId) {
        // Must come before open(), which overwrites session_ and with it the old project and start
        // time.
        actions.push_back(close(now));
        if (sample.projectId && recent) open();
        return actions;
    }
    if (!recent) {
        actions.push_back(close(now));
        return actions;
    }
    // A sample without a deliverable keeps the session's current one. A different one is announced
    // at once and restarts the heartbeat interval.
    if (sample.deliverableId && sample.deliverableId != session_->deliverableId) {
        session_->deliverableId = sample.deliverableId;
        session_->lastHeartbeatAt = now;
        actions.push_back(Heartbeat{session_->projectId, session_->deliverableId});
    } else if (secondsBetween(now, session_->lastHeartbeatAt) >= heartbeatInterval) {
        session_->lastHeartbeatAt = now;
        actions.push_back(Heartbeat{session_->projectId, session_->deliverableId});
    }
    return actions;
}

std::vector<ResolveActivityTracker::Action> ResolveActivityTracker::endAll(Date now)
{
    if (!session_) return {};
    return {close(now)};
}

// Needs an open session. The result is built before the reset because it reads the session's
// project and start.
ResolveActivityTracker::Stop ResolveActivityTracker::close(Date now)
{
    // A session ends at its last engagement, never before its start nor after now.
    const Date lastWork = std::max(lastEngagedAt_.value_or(session_->startedAt), session_->startedAt);
    Stop stop{session_->projectId, std::min(lastWork, now)};
    session_.reset();
    return stop;
}
