// How refused connections of one kind reach the log, so that a flood (a neighbour's, or
// Resolve retrying a cloud library that fails every time) cannot fill it: the first
// refusal is told as it is, the ones after it as a count at most once a minute, and a
// minute without any ends the spell with a line of its own.
// A plain value: its owner feeds it on one thread and writes the lines it hands back.
#pragma once

#include "Platform/Process/Clock.h"
#include "Platform/Process/Log.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class ResolveCloudRefusalLog {
public:
    static constexpr std::chrono::seconds period{60};

    struct Line {
        Log::Level level; // refusals are errors, the end of a spell is not
        std::string text;
    };

    // `kind` completes "<connection>s …" in the counts ("of other users"), and `outcome`
    // says what befell them ("Refused 3 more local connections of other users …").
    explicit ResolveCloudRefusalLog(std::string kind, std::string connection = "local connection",
                                    std::string outcome = "refused")
        : kind_(std::move(kind)), connection_(std::move(connection)), outcome_(std::move(outcome))
    {
    }

    // A connection was refused, `why` saying so: the line to log now, if any.
    std::optional<Line> refused(const std::string& why, Date now);
    // Without a refusal, at `now`: the count or the end of a spell once it is due.
    std::optional<Line> due(Date now);

private:
    std::string kind_;
    std::string connection_;
    std::string outcome_;
    std::optional<Date> lastLine_; // the spell's latest line; none: no spell
    int64_t uncounted_ = 0;        // refusals since that line
    int64_t total_ = 0;            // refusals of the spell
};
