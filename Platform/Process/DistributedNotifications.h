// Notifications between the suite's processes and the main application: one D-Bus
// signal Posted(s name, s object) on path /com/stavra/orvo, interface
// com.stavra.orvo.Notifications, on the session bus. D-Bus member names cannot hold
// "." or "-", so the notification's name travels as the first argument.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace DistributedNotifications {

inline constexpr const char* objectPath = "/com/stavra/orvo";
inline constexpr const char* interfaceName = "com.stavra.orvo.Notifications";
inline constexpr const char* signalName = "Posted";

// Broadcasts the notification; `object` is empty when the notification has none.
// Without a session bus nothing is sent and the first such post is logged. True when
// the signal was handed to the bus.
bool post(const std::string& name, const std::string& object = {});

// Receives the notifications posted by every process on the session bus, this one
// included. It does its work only inside process(), on the caller's thread, so a main
// loop can poll fd() and call process() when it becomes readable. Use it from one
// thread at a time.
class Observer {
public:
    using Handler = std::function<void(const std::string& object)>;

    // Connects to the session bus; without one the observer stays idle (logged).
    Observer();
    ~Observer();
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    // Calls the handler for every later notification of that name.
    void observe(const std::string& name, Handler handler);

    bool connected() const;
    // Readable when notifications may be waiting; -1 when not connected.
    int fd() const;
    // Delivers the notifications that have arrived. When nothing has, waits up to `wait`
    // for the bus to bring something.
    void process(std::chrono::milliseconds wait = std::chrono::milliseconds{0});

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

struct Notification {
    std::string name;
    std::string object;
    bool operator==(const Notification&) const = default;
};

// Keeps the posts of this process off the bus while it lives and records them instead
// (tests only).
class Recorder {
public:
    Recorder();
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::vector<Notification> posted() const;
};

} // namespace DistributedNotifications
