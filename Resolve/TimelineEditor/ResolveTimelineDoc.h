// A Resolve timeline as the main application hands it to the editor, read from its JSON
// form and never written back. The editor reads only the tracks and their clips; the
// rest is carried for the main application.
#pragma once

#include "Platform/Formats/JsonRead.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ResolveTimelineDoc {
    struct Clip {
        std::string id;
        std::string kind; // "video", "audio", "transition", or another kind
        std::string name;
        int64_t start = 0;
        int64_t duration = 0;
        std::optional<int64_t> sourceIn{}; // source frame shown at start
        std::optional<std::string> mediaName{};
        std::optional<bool> enabled{};
        std::optional<std::string> mediaId{}; // key into the document's media

        bool operator==(const Clip&) const = default;
    };

    struct Track {
        std::string id;
        std::string kind; // "video", "audio", "subtitle", or anything else
        int64_t index = 0; // number among the tracks of its kind
        std::string label;
        std::optional<std::string> name{};
        std::vector<Clip> clips{};

        bool operator==(const Track&) const = default;
    };

    struct Proxy {
        std::optional<std::string> assetId{};
        std::optional<std::string> name{};
        std::optional<std::string> playbackUrl{};
        std::optional<std::string> fileUrl{};
        std::optional<bool> ready{};

        bool operator==(const Proxy&) const = default;
    };

    struct Media {
        std::string id;
        std::string name;
        std::optional<std::string> sourcePath{};
        std::optional<Proxy> proxy{};

        bool operator==(const Media&) const = default;
    };

    std::string id;
    std::string name;
    double fps = 24.0;
    int64_t startFrame = 0;
    int64_t durationFrames = 0;
    std::vector<Track> tracks{};
    std::map<std::string, Media> media{}; // by media id
    std::optional<std::string> revision{}; // opaque

    bool operator==(const ResolveTimelineDoc&) const = default;

    // Strict where the editor depends on it: a missing or mistyped id, name or tracks, or
    // any track or clip that lacks a required member, has one of the wrong type, covers
    // no frame (duration below 1), or whose end (start + duration, sourceIn + duration)
    // lies beyond the 64-bit range,
    // fails the read with JsonRead::TypeMismatch naming the member. Lenient elsewhere:
    // fps, startFrame, durationFrames and revision fall back to their defaults, and
    // media to an empty map when any of its entries fails.
    static ResolveTimelineDoc fromJson(const nlohmann::json& object);
};
