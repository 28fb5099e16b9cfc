/*
 * Sorts each ended connection by its steady-clock length into healthy, ignored or rejected, and
 * turns a cluster of rejections into a pause that isPaused checks against wall-clock time.
 */
#include "Resolve/CloudLibrary/ResolveCloudRejectionBreaker.h"

#include <algorithm>

namespace {

double secondsBetween(ResolveCloudRejectionBreaker::SteadyTime from, ResolveCloudRejectionBreaker::SteadyTime to)
{
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

bool ResolveCloudRejectionBreaker::isPaused(Date now) const { return pausedUntil_ && now < *pausedUntil_; }

bool ResolveCloudRejectionBreaker::sessionEnded(SteadyTime openedAt, SteadyTime endedAt, bool serverClosedFirst)
{
    const double duration = secondsBetween(openedAt, endedAt);
    if (duration >= healthySession) {
        recentRejections_.clear();
        nextPause_ = firstPause;
        return false;
    }
    // Lengths from 5 up to 30 seconds change nothing: they neither count as rejections nor clear
    // earlier ones.
    if (duration >= quickClose || !serverClosedFirst) return false;

    recentRejections_.push_back(endedAt);
    // An entry exactly 60 seconds old stays.
    std::erase_if(recentRejections_, [&](SteadyTime end) { return secondsBetween(end, endedAt) > window; });
    if (static_cast<int>(recentRejections_.size()) < threshold) return false;

    // The next trip needs three new rejections.
    recentRejections_.clear();
    pausedUntil_ = Clock::now() + std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::duration<double>(nextPause_));
    // Set after use, for the next trip: 480 becomes 900, not 960.
    nextPause_ = std::min(2 * nextPause_, maxPause);
    return true;
}

void ResolveCloudRejectionBreaker::reset() { *this = ResolveCloudRejectionBreaker(); }
