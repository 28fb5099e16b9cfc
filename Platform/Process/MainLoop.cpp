#include "Platform/Process/MainLoop.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Empties an eventfd or timerfd counter so poll() waits on it again.
void drain(int fd)
{
    uint64_t count;
    while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

// Arms the timerfd to go off once after `delay`; a zero itimerspec would disarm it, so
// the shortest delay is one nanosecond.
void arm(int timerFd, std::chrono::nanoseconds delay)
{
    delay = std::max(delay, std::chrono::nanoseconds{1});
    itimerspec timer{};
    timer.it_value.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(delay).count();
    timer.it_value.tv_nsec = (delay % std::chrono::seconds{1}).count();
    timerfd_settime(timerFd, 0, &timer, nullptr);
}

void disarm(int timerFd)
{
    const itimerspec timer{};
    timerfd_settime(timerFd, 0, &timer, nullptr);
}

} // namespace

MainLoop::MainLoop(std::function<TimePoint()> now)
    : now_(std::move(now))
    , wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    , timerFd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
{
    if (wakeFd_ < 0 || timerFd_ < 0) {
        const std::string reason = std::strerror(errno);
        if (wakeFd_ >= 0) close(wakeFd_);
        if (timerFd_ >= 0) close(timerFd_);
        throw std::runtime_error("MainLoop: cannot create its descriptors: " + reason);
    }
}

MainLoop::~MainLoop()
{
    close(wakeFd_);
    close(timerFd_);
}

MainLoop::TimePoint MainLoop::now() const
{
    return now_ ? now_() : std::chrono::steady_clock::now();
}

void MainLoop::wake()
{
    const uint64_t one = 1;
    while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void MainLoop::run()
{
    for (;;) {
        turn(-1);
        std::lock_guard lock(mutex_);
        if (stopRequested_) {
            stopRequested_ = false;
            return;
        }
    }
}

void MainLoop::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake();
}

void MainLoop::runOnce(std::chrono::milliseconds maxWait)
{
    turn(static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(maxWait.count(), 0, INT32_MAX)));
}

void MainLoop::post(std::function<void()> work)
{
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(work));
    }
    wake();
}

MainLoop::TimerId MainLoop::addTimer(Duration delay, std::function<void()> fire)
{
    return addTimer(delay, std::nullopt, std::move(fire));
}

MainLoop::TimerId MainLoop::addRepeatingTimer(Duration interval, std::function<void()> fire)
{
    return addTimer(interval, interval, std::move(fire));
}

MainLoop::TimerId MainLoop::addTimer(Duration delay, std::optional<Duration> interval, std::function<void()> fire)
{
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        timers_.emplace(id, Timer{now() + delay, interval, std::make_shared<std::function<void()>>(std::move(fire))});
    }
    // The loop may be asleep until a later deadline.
    wake();
    return id;
}

void MainLoop::cancelTimer(TimerId timer)
{
    std::lock_guard lock(mutex_);
    timers_.erase(timer);
}

MainLoop::WatchId MainLoop::watch(int fd, short events, std::function<void(short revents)> ready)
{
    WatchId id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        watches_.emplace(id, Watch{fd, events, std::make_shared<std::function<void(short)>>(std::move(ready))});
    }
    wake();
    return id;
}

void MainLoop::unwatch(WatchId watch)
{
    {
        std::lock_guard lock(mutex_);
        watches_.erase(watch);
    }
    wake();
}

void MainLoop::turn(int pollTimeoutMs)
{
    std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}, {timerFd_, POLLIN, 0}};
    std::vector<WatchId> watched;
    std::optional<TimePoint> earliest;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, watch] : watches_) {
            fds.push_back({watch.fd, watch.events, 0});
            watched.push_back(id);
        }
        for (const auto& [id, timer] : timers_) {
            if (!earliest || timer.due < *earliest) {
                earliest = timer.due;
            }
        }
    }
    if (earliest) {
        const Duration remaining = *earliest - now();
        if (remaining <= Duration::zero()) {
            pollTimeoutMs = 0;
        }
        arm(timerFd_, remaining);
    } else {
        disarm(timerFd_);
    }

    if (poll(fds.data(), fds.size(), pollTimeoutMs) < 0) {
        // EINTR: a signal came; the next turn polls again.
        return;
    }
    if (fds[0].revents) drain(wakeFd_);
    if (fds[1].revents) drain(timerFd_);

    // Watches first: their revents are what poll() just saw.
    for (size_t i = 0; i < watched.size(); ++i) {
        const short revents = fds[i + 2].revents;
        if (!revents) {
            continue;
        }
        std::shared_ptr<std::function<void(short)>> ready;
        {
            std::lock_guard lock(mutex_);
            const auto found = watches_.find(watched[i]);
            if (found == watches_.end()) {
                continue; // unwatched by an earlier callback of this turn
            }
            ready = found->second.ready;
            if (revents & POLLNVAL) {
                watches_.erase(found);
            }
        }
        (*ready)(revents);
    }
    runDueTimers();
    runPosted();
}

void MainLoop::runDueTimers()
{
    const TimePoint current = now();
    std::vector<std::pair<TimePoint, TimerId>> due;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, timer] : timers_) {
            if (timer.due <= current) {
                due.emplace_back(timer.due, id);
            }
        }
    }
    std::sort(due.begin(), due.end());
    for (const auto& [when, id] : due) {
        std::shared_ptr<std::function<void()>> fire;
        {
            std::lock_guard lock(mutex_);
            const auto found = timers_.find(id);
            if (found == timers_.end()) {
                continue; // cancelled by an earlier callback of this turn
            }
            Timer& timer = found->second;
            fire = timer.fire;
            if (timer.interval) {
                timer.due += *timer.interval;
                if (timer.due <= current) {
                    timer.due = current + *timer.interval;
                }
            } else {
                timers_.erase(found);
            }
        }
        (*fire)();
    }
}

void MainLoop::runPosted()
{
    // Work posted by this work waits for the next turn, so timers and descriptors are not
    // starved by work that keeps posting more.
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(mutex_);
        work.swap(posted_);
    }
    for (auto& item : work) {
        item();
    }
}
