// The tracked Resolve activity that the helper's panel shows, as resolve-activity.json
// holds it: written by the main application, polled by the helper.
#pragma once

#include "Platform/Process/Clock.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

struct ResolveActivitySnapshot {
    Date updatedAt = Clock::distantPast(); // the write; the panel calls it stale after 90 s
    std::optional<std::string> workspaceName;
    std::optional<std::string> clientName;
    std::optional<std::string> projectName; // of the review service
    std::optional<std::string> resolveProjectName;
    std::optional<std::string> deliverableName;
    std::optional<std::string> timelineName;
    std::optional<std::string> page; // the Resolve page, as the writer names it
    bool rendering = false;
    std::optional<Date> trackingSince; // start of the current stretch of work
    std::optional<bool> handsOn;       // absent differs from false

    bool operator==(const ResolveActivitySnapshot&) const = default;

    // updatedAt the distant past, rendering false, nothing else.
    static const ResolveActivitySnapshot& empty();

    // Equal in every field but updatedAt.
    bool sameContent(const ResolveActivitySnapshot& other) const;

    // Dates as ISO-8601 UTC in whole seconds ("2025-03-01T10:15:30Z"); absent optional
    // fields are left out.
    nlohmann::json toJson() const;
    // Strict: updatedAt must be date text and rendering a Boolean; optional fields may
    // be missing or null; any member of the wrong type, or date text that does not
    // parse, fails the record. Dates with fractions or a zone offset are accepted.
    static std::optional<ResolveActivitySnapshot> fromJson(const nlohmann::json& object);

    // <ResolveHelperStatus::directory()>/resolve-activity.json
    static std::string url();
    // empty() when the file is missing or does not decode.
    static ResolveActivitySnapshot load();
    // Replaces the file (pretty-printed, sorted keys) and posts
    // ResolveHelperStatus::didUpdateNotification, also when the write failed.
    static void write(const ResolveActivitySnapshot& snapshot);
};
