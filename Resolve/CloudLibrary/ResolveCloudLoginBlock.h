// A temporary block of one rejected cloud-library login, as
// resolve-cloud/login-block.json holds it: the main application sets it after the
// service refused a login, and the forwarder refuses to try that same login again
// until it ends. It names the login only by its fingerprint, never by its password.
#pragma once

#include "Platform/Process/Clock.h"
#include "Resolve/CloudLibrary/ResolveCloudConnection.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

struct ResolveCloudLoginBlock {
    std::string fingerprint; // ResolveCloudLoginGuard::fingerprint of the rejected settings
    std::string reason;      // shown to the user while the block lasts
    Date blockedAt;
    Date until;

    bool operator==(const ResolveCloudLoginBlock&) const = default;

    // The block is of these settings' login and now is before until.
    bool applies(const ResolveCloudConnection& connection, Date now) const;

    // Dates as ISO-8601 UTC in whole seconds.
    nlohmann::json toJson() const;
    // Strict: all four members present; the dates must be ISO-8601 text in whole
    // seconds, so a date with a fraction fails the record (as it does for the peers
    // that read this file).
    static std::optional<ResolveCloudLoginBlock> fromJson(const nlohmann::json& object);
};
