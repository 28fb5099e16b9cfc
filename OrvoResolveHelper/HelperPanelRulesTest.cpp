#include "OrvoResolveHelper/HelperPanelRules.h"

#include <gtest/gtest.h>

using namespace HelperPanelRules;
using namespace std::chrono_literals;

namespace {

const Date now = Clock::fromSecondsSince1970(1'750'000'000);

ResolveActivitySnapshot activityAgo(std::chrono::seconds age)
{
    ResolveActivitySnapshot activity;
    activity.updatedAt = now - age;
    activity.resolveProjectName = "Reel 2";
    return activity;
}

TEST(HelperPanelRules, ModeFollowsTheActivityUntilItIsStale)
{
    struct Case {
        const char* name;
        std::chrono::seconds age;
        bool rendering;
        std::optional<bool> handsOn;
        Mode mode;
    };
    const Case cases[] = {
        {"hands on", 30s, false, true, Mode::editing},
        {"hands off", 30s, false, false, Mode::idle},
        {"hands unknown", 30s, false, std::nullopt, Mode::idle},
        {"rendering", 30s, true, true, Mode::rendering},
        {"stale", 95s, false, true, Mode::notEditing},
        {"exactly 90 s", 90s, false, true, Mode::notEditing},
    };
    for (const auto& c : cases) {
        auto activity = activityAgo(c.age);
        activity.rendering = c.rendering;
        activity.handsOn = c.handsOn;
        EXPECT_EQ(mode(activity, now), c.mode) << c.name;
    }
    auto noProject = activityAgo(10s);
    noProject.resolveProjectName.reset();
    EXPECT_EQ(mode(noProject, now), Mode::notEditing);
    EXPECT_EQ(modeText(Mode::notEditing), "Not editing");
    EXPECT_EQ(modeTone(Mode::editing), Tone::ink);
    EXPECT_EQ(modeTone(Mode::idle), Tone::faint);
}

TEST(HelperPanelRules, ElapsedTimeCountsWholeSecondsWithUnboundedHours)
{
    EXPECT_EQ(elapsed(now - 3725s, now), "1:02:05");
    EXPECT_EQ(elapsed(now - 100h, now), "100:00:00");
    EXPECT_EQ(elapsed(now - 59'999ms, now), "0:00:59");
    EXPECT_EQ(elapsed(now + 5s, now), "0:00:00");

    auto activity = activityAgo(10s);
    activity.handsOn = true;
    EXPECT_FALSE(showsElapsed(activity, now));
    activity.trackingSince = now - 60s;
    EXPECT_TRUE(showsElapsed(activity, now));
    EXPECT_FALSE(showsElapsed(activity, now + 100s));
}

TEST(HelperPanelRules, TitleDeliverableAndHintOfTheProject)
{
    auto activity = activityAgo(10s);
    EXPECT_EQ(title(activity, now), "Reel 2");
    EXPECT_EQ(deliverableLine(activity), std::nullopt);
    EXPECT_TRUE(showsNotLinkedHint(activity));
    activity.projectName = "Spring Campaign";
    EXPECT_EQ(title(activity, now), "Spring Campaign");
    EXPECT_FALSE(showsNotLinkedHint(activity));

    struct Case {
        std::optional<std::string> deliverable, timeline, page;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {std::nullopt, "Main Edit", "color", "Main Edit · Color"},
        {std::nullopt, "Main Edit", "EDIT", "Main Edit · Edit"},
        {std::nullopt, "Main Edit", "", "Main Edit"},
        {"Trailer", "Main Edit", std::nullopt, "Trailer"},
        {"", "Main Edit", "color", std::nullopt},
        {std::nullopt, std::nullopt, "color", std::nullopt},
    };
    for (const auto& c : cases) {
        activity.deliverableName = c.deliverable;
        activity.timelineName = c.timeline;
        activity.page = c.page;
        EXPECT_EQ(deliverableLine(activity), c.line) << c.line.value_or("(none)");
    }

    ResolveActivitySnapshot fresh;
    fresh.updatedAt = now - 10s;
    EXPECT_EQ(title(fresh, now), "No project open");
    EXPECT_EQ(title(ResolveActivitySnapshot::empty(), now), "Open Orvo to follow Resolve");
}

TEST(HelperPanelRules, LibraryProblemAndIssue)
{
    const auto fresh = activityAgo(10s);
    const auto stale = ResolveActivitySnapshot::empty();
    const auto status = [](ResolveCloudStatus::State state) {
        auto cloud = ResolveCloudStatus::off();
        cloud.state = state;
        return cloud;
    };
    using State = ResolveCloudStatus::State;
    EXPECT_EQ(libraryProblem(status(State::starting), stale, now), "Library starting…");
    EXPECT_EQ(libraryProblem(status(State::starting), fresh, now), "Library starting…");
    EXPECT_EQ(libraryProblem(status(State::portBusy), fresh, now), "Library offline");
    EXPECT_EQ(libraryProblem(status(State::error), fresh, now), "Library offline");
    EXPECT_EQ(libraryProblem(status(State::listening), stale, now), std::nullopt);
    EXPECT_EQ(libraryProblem(status(State::off), fresh, now), std::nullopt);
    EXPECT_EQ(libraryProblem(status(State::off), stale, now), "Orvo isn’t running");

    auto helper = ResolveHelperSnapshot::empty();
    EXPECT_EQ(issue(helper), std::nullopt);
    helper.lastError = "";
    EXPECT_EQ(issue(helper), std::nullopt);
    helper.lastError = "Upload refused";
    EXPECT_EQ(issue(helper), "Upload refused");
}

TEST(HelperPanelRules, RenderOfferCard)
{
    ResolveRenderOffer offer;
    offer.id = "r1";
    offer.fileName = "A.mov";
    offer.updatedAt = now;
    using State = ResolveRenderOffer::State;

    offer.perfectMatch = true;
    offer.targetVersion = 150;
    EXPECT_EQ(renderOfferTitle(offer), "Render matched");
    EXPECT_EQ(uploadButtonText(offer), "Upload FINAL");
    EXPECT_EQ(renderOfferText(offer), "A.mov");
    offer.perfectMatch = false;
    offer.targetVersion = 3;
    EXPECT_EQ(renderOfferTitle(offer), "Render finished");
    EXPECT_EQ(uploadButtonText(offer), "Upload as v3");
    offer.targetVersion.reset();
    EXPECT_EQ(uploadButtonText(offer), "Upload as new version");
    offer.message = "Ready for the client";
    EXPECT_EQ(renderOfferText(offer), "Ready for the client");
    EXPECT_EQ(renderOfferProgress(offer), std::nullopt);

    offer.state = State::uploading;
    EXPECT_EQ(renderOfferProgress(offer), 0.0);
    offer.uploadProgress = 1.7;
    EXPECT_EQ(renderOfferProgress(offer), 1.0);
    offer.uploadProgress = -0.5;
    EXPECT_EQ(renderOfferProgress(offer), 0.0);
    offer.uploadProgress = 0.25;
    EXPECT_EQ(renderOfferProgress(offer), 0.25);
    EXPECT_EQ(uploadButtonText(offer), std::nullopt);

    offer.state = State::uploaded;
    EXPECT_EQ(renderOfferProgress(offer), std::nullopt);
    EXPECT_EQ(uploadButtonText(offer), std::nullopt);
    offer.state = State::failed;
    EXPECT_EQ(renderOfferTitle(offer), "Upload failed");
    EXPECT_TRUE(uploadButtonText(offer));
    EXPECT_TRUE(showsRenderOffer(offer));
    offer.state = State::dismissed;
    EXPECT_FALSE(showsRenderOffer(offer));
    EXPECT_FALSE(showsRenderOffer(std::nullopt));
}

} // namespace
