/*
 * Sends named notifications as D-Bus signals and hands received ones to handlers registered by
 * name. A post first offers itself to the recorder and goes to the bus only when none is active.
 * An observer holds one connection, and its handlers run inside process(), where sd-bus calls
 * onSignal(). When the bus cannot be reached or goes away, the observer swaps in an empty
 * connection, so a null bus is the single sign of being disconnected.
 */
#include "Platform/Process/DistributedNotifications.h"

#include "Platform/Process/Log.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <systemd/sd-bus.h>

namespace DistributedNotifications {

namespace {

constexpr std::string_view logCategory = "notifications";

std::mutex recorderMutex;
// Holds a value exactly while recording is on; an empty list means on with no posts yet. Guarded
// by recorderMutex.
std::optional<std::vector<Notification>> recorded;

bool record(const std::string& name, const std::string& object)
{
    std::lock_guard lock(recorderMutex);
    if (!recorded) return false;
    recorded->push_back({name, object});
    return true;
}

// sd-bus reports failure as a negative errno value, hence the sign change.
std::string errorText(int negativeErrno) { return std::strerror(-negativeErrno); }

} // namespace

// Each post opens its own short connection: posts are rare (status writes are
// throttled), and a fresh connection follows the session's current address, needs no
// lock between threads and survives a fork.
bool post(const std::string& name, const std::string& object)
{
    if (record(name, object)) return true;
    sd_bus* bus = nullptr;
    int result = sd_bus_open_user(&bus);
    if (result >= 0)
        result = sd_bus_emit_signal(bus, objectPath, interfaceName, signalName, "ss", name.c_str(), object.c_str());
    // Emitting may only queue the signal; the flush writes it out and brings a write error into
    // result.
    if (result >= 0) result = sd_bus_flush(bus);
    sd_bus_flush_close_unref(bus);
    if (result < 0) {
        // The exchange returns the earlier value, so even with several threads failing at once
        // only one logs.
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            Log::info(logCategory, "Notifications are not posted, no session bus: " + errorText(result));
        return false;
    }
    return true;
}

// Its address is given to sd-bus as user data, so it lives on the heap and must not move while the
// match exists.
struct Observer::Connection {
    sd_bus* bus = nullptr;
    sd_bus_slot* match = nullptr;
    std::multimap<std::string, Handler> handlers;

    ~Connection()
    {
        // The match is released before the bus it is registered on.
        sd_bus_slot_unref(match);
        sd_bus_flush_close_unref(bus);
    }

    static int onSignal(sd_bus_message* message, void* userData, sd_bus_error*)
    {
        const char* name = nullptr;
        const char* object = nullptr;
        // A peer may send the signal with other arguments; such a signal is ignored.
        if (sd_bus_message_read(message, "ss", &name, &object) < 0) return 0;
        auto& connection = *static_cast<Connection*>(userData);
        // Copied, so a handler may add handlers while it runs.
        std::vector<Handler> matching;
        // Handlers of the same name run in the order they were added, as a multimap keeps that
        // order for equal keys.
        const auto [first, last] = connection.handlers.equal_range(name);
        for (auto handler = first; handler != last; ++handler) matching.push_back(handler->second);
        // The text belongs to the message, so handlers get a copy.
        const std::string objectText = object;
        for (const auto& handler : matching) handler(objectText);
        return 0;
    }
};

Observer::Observer() : connection_(std::make_unique<Connection>())
{
    int result = sd_bus_open_user(&connection_->bus);
    if (result >= 0)
        result = sd_bus_match_signal(connection_->bus, &connection_->match, nullptr, objectPath, interfaceName,
                                     signalName, &Connection::onSignal, connection_.get());
    if (result < 0) {
        Log::info(logCategory, "Notifications are not observed, no session bus: " + errorText(result));
        // The match can fail after the bus was opened; a fresh connection closes that bus and
        // makes connected() false in both cases.
        connection_ = std::make_unique<Connection>();
    }
}

Observer::~Observer() = default;

void Observer::observe(const std::string& name, Handler handler)
{
    connection_->handlers.emplace(name, std::move(handler));
}

bool Observer::connected() const { return connection_->bus != nullptr; }

int Observer::fd() const { return connected() ? sd_bus_get_fd(connection_->bus) : -1; }

void Observer::process(std::chrono::milliseconds wait)
{
    // Waits only while nothing at all has arrived.
    bool mayWait = wait.count() > 0;
    while (connected()) {
        // One call handles at most one message, so the loop goes on until it returns 0.
        int result = sd_bus_process(connection_->bus, nullptr);
        if (result > 0) {
            mayWait = false;
            continue;
        }
        if (result == 0 && mayWait) {
            mayWait = false;
            // The wait is in microseconds: 100 ms becomes 100000. It happens at most once per
            // call, and the next round handles what it brought.
            result = sd_bus_wait(connection_->bus, static_cast<uint64_t>(wait.count()) * 1000);
            if (result >= 0) continue;
        }
        if (result < 0) {
            Log::info(logCategory, "Notifications are no longer observed, the session bus went away: "
                                       + errorText(result));
            // The handlers are moved out first, since replacing the connection destroys the old
            // one along with its bus.
            auto handlers = std::move(connection_->handlers);
            connection_ = std::make_unique<Connection>();
            connection_->handlers = std::move(handlers);
        }
        return;
    }
}

Recorder::Recorder()
{
    std::lock_guard lock(recorderMutex);
    recorded.emplace();
}

Recorder::~Recorder()
{
    std::lock_guard lock(recorderMutex);
    recorded.reset();
}

std::vector<Notification> Recorder::posted() const
{
    std::lock_guard lock(recorderMutex);
    return recorded ? *recorded : std::vector<Notification>{};
}

} // namespace DistributedNotifications
