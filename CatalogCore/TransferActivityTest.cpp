#include "CatalogCore/DriveHelperStatus.h"
#include "CatalogCore/TransferActivity.h"
#include "TestSupport/WorkflowFileTest.h"

#include "Platform/Formats/Iso8601.h"
#include "Platform/Formats/JsonWriter.h"
#include "Platform/Process/Clock.h"

#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

class TransferActivityTest : public WorkflowFileTest {
protected:
    TransferActivityTest() { environment.set("ORVO_VOLUMES_ROOT", "/Volumes"); }

    void storeBeacon(const TransferBeacon& beacon)
    {
        store(TransferActivity::url(), *JsonWriter::serialize(beacon.toJson()));
    }

    // The pid of a process that has ended and been reaped.
    static int32_t deadPid()
    {
        Subprocess child({"true"});
        const pid_t pid = child.pid();
        child.finish();
        return pid;
    }
};

TEST_F(TransferActivityTest, MarkStartedRecordsPathsAsGivenAndTheirVolumes)
{
    TransferActivity::markStarted({"/Volumes/Card A/DCIM/A001.mov", "~/Movies/in", "/Volumes/Card A/DCIM/A001.mov"},
                                  {"/Volumes/RAID//Proj/./Day 1/", "", "/Volumes/Backup/Proj", "/Volumes"});
    const auto beacon = TransferActivity::snapshot();
    ASSERT_TRUE(beacon);
    EXPECT_TRUE(beacon->active);
    EXPECT_EQ(beacon->pid, getpid());
    EXPECT_EQ(beacon->paths, (std::vector<std::string>{"/Volumes", "/Volumes/Backup/Proj", "/Volumes/Card A/DCIM/A001.mov",
                                                       "/Volumes/RAID//Proj/./Day 1/", "~/Movies/in"}));
    EXPECT_EQ(beacon->mounts, (std::vector<std::string>{"/Volumes/Backup", "/Volumes/Card A", "/Volumes/RAID"}));
    ASSERT_TRUE(beacon->startedAt && beacon->updatedAt);
    EXPECT_TRUE(Iso8601::parse(*beacon->startedAt));
    EXPECT_TRUE(Iso8601::parse(*beacon->updatedAt));

    const std::string text = contentsOf(TransferActivity::url());
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_NE(text.find(R"("\/Volumes\/Backup")"), std::string::npos) << text;
    EXPECT_EQ(jq("[.active, .pid, .mounts[0], (.startedAt | length > 0)]", TransferActivity::url()),
              "[true," + std::to_string(getpid()) + ",\"/Volumes/Backup\",true]\n");
}

TEST_F(TransferActivityTest, MountOfAPath)
{
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/Volumes/Card/DCIM/100/A.mov", "/Volumes/Card"},
        {"/Volumes/Card", "/Volumes/Card"},
        {"/Volumes//Card//DCIM/", "/Volumes/Card"},
        {"/Volumes/Card/../Other/x", "/Volumes/Other"},
        {"/Volumes", std::nullopt},
        {"/Volumes/", std::nullopt},
        {"/VolumesX/Card", std::nullopt},
        {"/home/me/Movies", std::nullopt},
        {"~/Movies", std::nullopt},
    };
    for (const auto& [path, mount] : cases) EXPECT_EQ(TransferActivity::mount(path), mount) << path;

    // The volumes root is where this machine mounts removable drives.
    environment.set("ORVO_VOLUMES_ROOT", "/run/media/me/");
    EXPECT_EQ(TransferActivity::mount("/run/media/me/Card/DCIM"), "/run/media/me/Card");
    EXPECT_EQ(TransferActivity::mount("/run/media/me"), std::nullopt);
    EXPECT_EQ(TransferActivity::mount("/Volumes/Card"), std::nullopt);
}

TEST_F(TransferActivityTest, FreshnessRules)
{
    const Date now = Clock::now();
    Clock::Override clock([&] { return now; });
    const auto local = [&](std::chrono::microseconds ago) { return Iso8601::formatLocal(now - ago); };
    struct Case {
        const char* name;
        std::optional<std::string> startedAt;
        std::optional<std::string> updatedAt;
        std::optional<int32_t> pid;
        bool fresh;
        bool active = true;
    };
    const int32_t self = getpid();
    std::vector<Case> cases = {
        {"refreshed a second ago", local(1h), local(1s), self, true},
        {"29.9 seconds", std::nullopt, local(29900ms), self, true},
        {"30 seconds", std::nullopt, local(30s), self, false},
        {"only startedAt", local(5s), std::nullopt, self, true},
        {"updatedAt counts before startedAt", local(5s), local(40s), self, false},
        {"no time stamps", std::nullopt, std::nullopt, self, false},
        {"in the future", std::nullopt, local(-60s), self, true},
        {"without fractions", std::nullopt, Iso8601::formatUTC(now - 2s, false), self, true},
        {"without a zone", std::nullopt, Iso8601::formatUTC(now - 2s, false).substr(0, 19), self, false},
        {"not a date", std::nullopt, "yesterday", self, false},
        {"writer gone", std::nullopt, local(1s), deadPid(), false},
        {"no pid", std::nullopt, local(1s), std::nullopt, true},
        {"pid 0", std::nullopt, local(1s), 0, true},
        {"negative pid", std::nullopt, local(1s), -1, true},
        {"inactive", local(1s), local(1s), self, false, false},
    };
    // Another user's process exists though the probe is refused.
    if (geteuid() != 0) cases.push_back({"another user's writer", std::nullopt, local(1s), 1, true});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TransferBeacon beacon{c.active, c.startedAt, c.updatedAt, c.pid, {"/Volumes/Card/x"}, {"/Volumes/Card"}};
        storeBeacon(beacon);
        EXPECT_EQ(TransferActivity::snapshot(), c.fresh ? std::optional(beacon) : std::nullopt);
        EXPECT_EQ(TransferActivity::isBusy(), c.fresh);
        EXPECT_EQ(TransferActivity::involves("/Volumes/Card/y"), c.fresh);
    }
}

TEST_F(TransferActivityTest, UnreadableBeaconsMeanNoTransfer)
{
    const std::string stamp = DriveHelperStatus::timestamp();
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {"no file", std::nullopt},
        {"not JSON", "active"},
        {"no paths", R"({"active":true,"updatedAt":")" + stamp + R"(","mounts":[]})"},
        {"no mounts", R"({"active":true,"updatedAt":")" + stamp + R"(","paths":[]})"},
        {"null active", R"({"active":null,"updatedAt":")" + stamp + R"(","paths":[],"mounts":[]})"},
        {"active as text", R"({"active":"yes","updatedAt":")" + stamp + R"(","paths":[],"mounts":[]})"},
        {"stamp as number", R"({"active":true,"updatedAt":5,"paths":[],"mounts":[]})"},
        {"pid beyond 32 bits", R"({"active":true,"updatedAt":")" + stamp + R"(","pid":2147483648,"paths":[],"mounts":[]})"},
        {"path as number", R"({"active":true,"updatedAt":")" + stamp + R"(","paths":[1],"mounts":[]})"},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        std::remove(TransferActivity::url().c_str());
        if (file) store(TransferActivity::url(), *file);
        EXPECT_FALSE(TransferActivity::isBusy());
        EXPECT_FALSE(TransferActivity::involves("/"));
        TransferActivity::heartbeat();
        EXPECT_EQ(Files::itemExists(TransferActivity::url()), file.has_value());
        if (file) {
            EXPECT_EQ(contentsOf(TransferActivity::url()), *file);
        }
    }
}

TEST_F(TransferActivityTest, HeartbeatRefreshesAndFinishEnds)
{
    Date now = Clock::now();
    Clock::Override clock([&] { return now; });
    TransferActivity::markStarted({"/Volumes/Card/DCIM"}, {"/Volumes/RAID/Proj"});
    auto started = *TransferActivity::snapshot();

    // Another writer's stale beacon comes back to life: the heartbeat looks only at "active".
    now += 40s;
    TransferBeacon stale = started;
    stale.pid = deadPid();
    storeBeacon(stale);
    EXPECT_FALSE(TransferActivity::isBusy());
    TransferActivity::heartbeat();
    TransferBeacon refreshed = started;
    refreshed.updatedAt = Iso8601::formatLocal(now);
    EXPECT_EQ(TransferActivity::snapshot(), refreshed);

    TransferActivity::markFinished();
    EXPECT_EQ(jq(".", TransferActivity::url()), R"({"active":false,"mounts":[],"paths":[],"pid":)"
                                                    + std::to_string(getpid()) + R"(,"updatedAt":")"
                                                    + Iso8601::formatLocal(now) + "\"}\n");
    const std::string finished = contentsOf(TransferActivity::url());
    now += 1s;
    TransferActivity::heartbeat();
    EXPECT_EQ(contentsOf(TransferActivity::url()), finished);
    EXPECT_FALSE(TransferActivity::isBusy());
    EXPECT_FALSE(TransferActivity::involves("/Volumes/Card/DCIM"));
}

// A heartbeat that read the active beacon must not write it back after markFinished.
TEST_F(TransferActivityTest, HeartbeatRacingFinishNeverRevivesTheTransfer)
{
    for (int round = 0; round < 200; ++round) {
        TransferActivity::markStarted({"/Volumes/Card/DCIM"}, {});
        std::thread beat([] { TransferActivity::heartbeat(); });
        std::thread finish([] { TransferActivity::markFinished(); });
        beat.join();
        finish.join();
        ASSERT_FALSE(TransferActivity::isBusy()) << "round " << round;
    }
}

TEST_F(TransferActivityTest, PathTest)
{
    const TransferBeacon beacon{false, std::nullopt, std::nullopt, std::nullopt,
                                {"", "/home/me/Movies/", "~/Clips/../Edits"}, {"/Volumes/Card"}};
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/Volumes/Card", true},
        {"/Volumes/Card/DCIM/A.mov", true},
        {"/Volumes/Card/", true},
        {"/Volumes", true}, // the mount lies inside it
        {"/Volumes/Card 2/DCIM", false},
        {"/Volumes/Ca", false},
        {"/volumes/card", false},
        {"/home/me/Movies", true},
        {"/home/me", true},
        {"/home/meow", false},
        {"/home/me/Clips/x", false},
        {"~/Edits/cut.mov", true},
        {"/", true},
    };
    environment.set("HOME", "/home/me");
    for (const auto& [path, involved] : cases)
        EXPECT_EQ(TransferActivity::involves(path, beacon), involved) << path;
}

} // namespace
