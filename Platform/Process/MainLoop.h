// The drive agent's main run loop: one thread waits in poll() for posted work, due
// timers and ready file descriptors, and runs their callbacks one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class MainLoop {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;
    using TimerId = uint64_t;
    using WatchId = uint64_t;

    // `now` replaces the monotonic clock that timers are due by: a test steps a clock of its
    // own and calls runOnce() to fire what has come due, without waiting for real time.
    explicit MainLoop(std::function<TimePoint()> now = {});
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // Runs the loop on the calling thread until stop(). A stop() that comes before run()
    // makes it return after one turn.
    void run();
    // Any thread: run() returns once the callbacks of the current turn have run.
    void stop();
    // One turn: waits at most maxWait for something to be ready, then runs all that is.
    void runOnce(std::chrono::milliseconds maxWait);

    // Any thread: runs the work on the loop thread, in the order posted.
    void post(std::function<void()> work);

    // Every operation below may be called from any thread, also from inside a callback.
    // Timers due together fire in the order they were added.
    TimerId addTimer(Duration delay, std::function<void()> fire);
    // Fires every interval, the first time one interval from now. A turn that comes late
    // fires it once, not once per interval missed.
    TimerId addRepeatingTimer(Duration interval, std::function<void()> fire);
    // A cancelled timer never fires again, even when it was due in the current turn.
    void cancelTimer(TimerId timer);

    // Calls `ready` with poll()'s revents whenever the descriptor shows any of `events`
    // (POLLIN, POLLPRI ...) or an error. The owner unwatches a descriptor before closing it;
    // one closed regardless (POLLNVAL) is reported once and then dropped.
    WatchId watch(int fd, short events, std::function<void(short revents)> ready);
    void unwatch(WatchId watch);

private:
    struct Timer {
        TimePoint due;
        std::optional<Duration> interval; // repeating timers only
        std::shared_ptr<std::function<void()>> fire;
    };
    struct Watch {
        int fd;
        short events;
        std::shared_ptr<std::function<void(short)>> ready;
    };

    TimePoint now() const;
    TimerId addTimer(Duration delay, std::optional<Duration> interval, std::function<void()> fire);
    void turn(int pollTimeoutMs);
    void wake();
    void runDueTimers();
    void runPosted();

    std::function<TimePoint()> now_;
    int wakeFd_ = -1;  // eventfd: posted work, stop(), and changes to timers and watches
    int timerFd_ = -1; // timerfd armed for the earliest timer

    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    std::map<TimerId, Timer> timers_;
    std::map<WatchId, Watch> watches_;
    uint64_t nextId_ = 1;
    bool stopRequested_ = false;
};
