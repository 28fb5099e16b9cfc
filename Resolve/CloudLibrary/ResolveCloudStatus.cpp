/*
 * Converts the forwarder's status between its struct and JSON. Writing and reading share one
 * spelling of each state, because the lookup by text goes through rawValue. Reading accepts a
 * record whole or not at all, and writing leaves out the optional members that are absent.
 */
#include "Resolve/CloudLibrary/ResolveCloudStatus.h"

#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"

std::string_view rawValue(ResolveCloudStatus::State state)
{
    using State = ResolveCloudStatus::State;
    switch (state) {
    case State::off: return "off";
    case State::starting: return "starting";
    case State::listening: return "listening";
    case State::portBusy: return "portBusy";
    case State::error: return "error";
    }
    // Reached only by a value outside the enumerators; without it the function would end with no
    // return value.
    return "off";
}

std::optional<ResolveCloudStatus::State> resolveCloudStatusState(std::string_view raw)
{
    using State = ResolveCloudStatus::State;
    // A new state must be added to this list as well as to the switch, or its own written text
    // would be refused on reading.
    for (auto state : {State::off, State::starting, State::listening, State::portBusy, State::error})
        if (rawValue(state) == raw) return state;
    return std::nullopt;
}

const ResolveCloudStatus& ResolveCloudStatus::off()
{
    // Built once, on the first call; later calls return a reference to the same constant object.
    static const ResolveCloudStatus status = [] {
        ResolveCloudStatus off;
        off.message = "Cloud library off";
        return off;
    }();
    return status;
}

nlohmann::json ResolveCloudStatus::toJson() const
{
    nlohmann::json object = {
        {"state", rawValue(state)},
        {"message", message},
        {"activeConnections", activeConnections},
        {"updatedAt", updatedAt},
    };
    JsonWriter::setIfPresent(object, "host", host);
    JsonWriter::setIfPresent(object, "lastConnectMs", lastConnectMs);
    JsonWriter::setIfPresent(object, "lastError", lastError);
    JsonWriter::setIfPresent(object, "pausedUntil", pausedUntil);
    return object;
}

std::optional<ResolveCloudStatus> ResolveCloudStatus::fromJson(const nlohmann::json& object)
{
    using namespace JsonRead;
    try {
        const auto stateText = string(object, "state");
        auto message = string(object, "message");
        const auto activeConnections = integer(object, "activeConnections");
        auto updatedAt = string(object, "updatedAt");
        // An activeConnections of 0 passes, because the test asks whether the member was read, not
        // what it holds.
        if (!stateText || !message || !activeConnections || !updatedAt) return std::nullopt;
        const auto state = resolveCloudStatusState(*stateText);
        if (!state) return std::nullopt;
        // The values are matched by position, so they must follow the declaration order of the
        // struct; swapping lastError and pausedUntil would still compile. A wrongly typed optional
        // member also ends in the catch below.
        return ResolveCloudStatus{
            *state,
            std::move(*message),
            string(object, "host"),
            *activeConnections,
            integer(object, "lastConnectMs"),
            string(object, "lastError"),
            string(object, "pausedUntil"),
            std::move(*updatedAt),
        };
    } catch (const TypeMismatch&) {
        return std::nullopt;
    }
}
