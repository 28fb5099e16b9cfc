// A serial work queue whose one thread also runs the network I/O of the listeners and
// connections made on it: their handlers run there, one at a time, in order, beside
// the queued work. Callable from any thread. Whoever owns sockets made on a queue
// calls shutdown() first and destroys the sockets before the queue.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class NetworkQueue {
public:
    explicit NetworkQueue(std::string label);
    // shutdown(), then releases what the stopped work still held.
    ~NetworkQueue();
    NetworkQueue(const NetworkQueue&) = delete;
    NetworkQueue& operator=(const NetworkQueue&) = delete;

    void async(std::function<void()> work);
    // Runs the work on the queue once the delay has passed (not at all after shutdown()).
    void after(std::chrono::milliseconds delay, std::function<void()> work);

    // Waits until the work queued before this call has run, at most `limit`; false when
    // the limit passed first. Calling it on the queue's own thread would wait for ever:
    // that is a programming error and aborts.
    bool waitForQueuedWork(std::chrono::milliseconds limit);

    // True on the queue's own thread.
    bool isCurrent() const;

    // Stops the thread and joins it; work and I/O not yet run are dropped and nothing
    // runs afterwards. The owner of the sockets calls it before it destroys them.
    void shutdown();

    // The I/O context, for the network types of this folder.
    struct Context;
    Context& context() { return *context_; }

private:
    std::string label_;
    std::unique_ptr<Context> context_;
    std::thread thread_;
};
