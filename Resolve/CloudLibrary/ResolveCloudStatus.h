// The cloud-library forwarder's state as resolve-cloud/status.json holds it: written by
// the forwarder on every change, read by the helper's agent and panel.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct ResolveCloudStatus {
    enum class State {
        off,       // no settings, or forwarding stopped
        starting,  // the local listener is starting
        listening, // the local listener accepts connections
        portBusy,  // another process holds the local port
        error,     // settings, certificates or the listener failed; a retry is scheduled
    };

    State state = State::off;
    std::string message; // one line for the user
    std::optional<std::string> host; // of the loaded settings
    int64_t activeConnections = 0;
    std::optional<int64_t> lastConnectMs; // how long the latest outbound connect took
    std::optional<std::string> lastError;
    // Times as the forwarder writes them: ISO-8601 UTC, whole seconds.
    std::optional<std::string> pausedUntil; // end of a breaker pause still running
    std::string updatedAt;

    bool operator==(const ResolveCloudStatus&) const = default;

    // off, "Cloud library off", no connections, empty updatedAt, nothing else.
    static const ResolveCloudStatus& off();

    // Absent optional fields are left out.
    nlohmann::json toJson() const;
    // Strict: state a known raw value, message and updatedAt texts, activeConnections a
    // whole number; optional fields may be missing or null; unknown members ignored.
    static std::optional<ResolveCloudStatus> fromJson(const nlohmann::json& object);
};

// "off", "starting", "listening", "portBusy", "error".
std::string_view rawValue(ResolveCloudStatus::State state);
// Nothing for any other text.
std::optional<ResolveCloudStatus::State> resolveCloudStatusState(std::string_view raw);
