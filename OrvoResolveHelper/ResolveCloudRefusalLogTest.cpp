#include "OrvoResolveHelper/ResolveCloudRefusalLog.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;

namespace {

const std::string why = "Refused a local connection made by user 65534: only this user’s programs may use the cloud library";

using Line = ResolveCloudRefusalLog::Line;
Line error(const std::string& text) { return {Log::Level::error, text}; }

// A flood of refusals and the polls between them, each at its second: what reaches the log.
struct Step {
    int second;
    bool refusal; // else a poll without one
    std::optional<Line> line;
};

TEST(ResolveCloudRefusalLog, AFloodIsToldOnceThenCountedAtMostOnceAMinuteThenEnded)
{
    const std::vector<Step> steps = {
        {0, true, error(why)},
        {0, true, std::nullopt},
        {1, false, std::nullopt},
        {30, true, std::nullopt},
        {59, false, std::nullopt},
        // Counted at the first poll or refusal a minute after the last line.
        {60, false, error("Refused 2 more local connections of other users in the last minute")},
        {61, true, std::nullopt},
        {119, true, std::nullopt},
        {120, true, error("Refused 3 more local connections of other users in the last minute")},
        {150, false, std::nullopt},
        // A quiet minute ends the spell, with the number of refusals it held.
        {180, false, Line{Log::Level::info, "No local connection of other users refused in the last minute (6 in all)"}},
        {181, false, std::nullopt},
        {500, false, std::nullopt},
        // The next refusal begins a new spell, told as it is.
        {501, true, error(why)},
        {530, true, std::nullopt},
        {561, true, error("Refused 2 more local connections of other users in the last minute")},
        {600, true, std::nullopt},
        {621, false, error("Refused 1 more local connection of other users in the last minute")},
        // A quiet minute nobody asked about: the next refusal begins a new spell.
        {700, true, error(why)},
    };
    ResolveCloudRefusalLog log("of other users");
    const Date start = Clock::now();
    for (const auto& step : steps) {
        const Date now = start + std::chrono::seconds(step.second);
        const auto line = step.refusal ? log.refused(why, now) : log.due(now);
        EXPECT_EQ(line.has_value(), step.line.has_value()) << "at " << step.second << " s";
        if (line && step.line) {
            EXPECT_EQ(line->text, step.line->text) << "at " << step.second << " s";
            EXPECT_EQ(line->level, step.line->level) << "at " << step.second << " s";
        }
    }
}

} // namespace
