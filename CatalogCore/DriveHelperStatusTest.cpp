/*
 * Tests the settings, status and control files of the drive agent against real files, from the
 * exact text on disk to the record read back. Decoding tests run tables of file contents through
 * the loaders, while the writer tests stop the clock so that stamps can be compared exactly.
 * Loading the control record goes through a cache shared by the whole process, so tests that
 * change that file either drop the cached record through store() or leave it in place on purpose
 * to observe the delay. Notifications go to a recorder, and the gate that throttles them is tested
 * both alone and through the status writers.
 */
#include "CatalogCore/DriveHelperConfig.h"
#include "CatalogCore/DriveHelperStatus.h"
#include "CatalogCore/NotifyGate.h"
#include "TestSupport/WorkflowFileTest.h"

#include "Platform/Files/FileLock.h"
#include "Platform/Formats/Iso8601.h"
#include "Platform/Process/Clock.h"
#include "Platform/Process/DistributedNotifications.h"

#include <cmath>
#include <thread>

using namespace std::chrono_literals;

namespace {

using Phase = DriveHelperPhase;
using Decoding = WorkflowFileTest::Decoding;

// A fixed "now" that the test moves on; far enough ahead that the process's gate, which
// earlier tests may have used with the real clock, treats the first write as new.
class SteppedClock {
public:
    // Floored to whole seconds before the 123 ms are added, so nothing finer than a millisecond is
    // lost when the moment is formatted, and the milliseconds in the text are not zero.
    Date now = std::chrono::floor<std::chrono::seconds>(Clock::now()) + std::chrono::hours(24 * 400) + 123ms;

private:
    // Reads the member on each call, so a test moves time by changing now. It captures this and is
    // declared after now: it is installed once now has its value from the real clock, and removed
    // before now goes away.
    Clock::Override override_{[this] { return now; }};
};

// This store() hides the one of the base class. The base class's own helpers do not go through it,
// which is why ControlDecoding drops the cached record itself before each load.
class DriveHelperStatusTest : public WorkflowFileTest {
protected:
    // Writes the file as another process would; this process's next loadControl() then
    // reads it at once, not up to a quarter second later.
    static void store(const std::string& path, const std::string& contents)
    {
        WorkflowFileTest::store(path, contents);
        DriveHelperStatus::forgetLoadedControl();
    }

    // Every test records the status notifications instead of sending them to a bus.
    DistributedNotifications::Recorder notifications;
};

// A missing or null key takes its default, destination and true, and unknown keys are ignored. A
// value of the wrong type discards the whole record: "off" with a pause given as text loads as the
// defaults, not as off.
TEST_F(DriveHelperStatusTest, SettingsDecoding)
{
    const DriveHelperConfig off{DriveHelperAutoScan::off, true};
    // Differs from the defaults in the pause flag alone, so the rows expecting it show that the
    // flag survives when the mode is missing or is mapped to destination.
    const DriveHelperConfig destinationNoPause{DriveHelperAutoScan::destination, false};
    const std::vector<std::pair<Decoding, DriveHelperConfig>> cases = {
        {{"no file", std::nullopt}, DriveHelperConfig::defaults()},
        {{"empty object", "{}"}, DriveHelperConfig::defaults()},
        {{"nulls", R"({"autoScan":null,"pauseDuringTransfers":null})"}, DriveHelperConfig::defaults()},
        {{"off", R"({"autoScan":"off","other":[1]})"}, off},
        {{"camera is destination", R"({"autoScan":"camera"})"}, DriveHelperConfig::defaults()},
        {{"external is destination", R"({"autoScan":"external","pauseDuringTransfers":false})"}, destinationNoPause},
        {{"only the pause", R"({"pauseDuringTransfers":false})"}, destinationNoPause},
        {{"pause of the wrong type loses off", R"({"autoScan":"off","pauseDuringTransfers":"no"})"},
         DriveHelperConfig::defaults()},
        {{"unknown mode", R"({"autoScan":"sometimes","pauseDuringTransfers":false})"}, DriveHelperConfig::defaults()},
        {{"mode of the wrong type", R"({"autoScan":0,"pauseDuringTransfers":false})"}, DriveHelperConfig::defaults()},
        {{"array", "[]"}, DriveHelperConfig::defaults()},
        {{"not JSON", "autoScan=off"}, DriveHelperConfig::defaults()},
    };
    WorkflowFileTest::expectDecoding(DriveHelperConfig::url(), cases, DriveHelperConfig::load);
}

TEST_F(DriveHelperStatusTest, SettingsSaveNormalizedPrettyAndSorted)
{
    // The mode is normalized on the way out as well: camera goes in and destination is what the
    // file holds.
    DriveHelperConfig::save({DriveHelperAutoScan::camera, false});
    EXPECT_EQ(jq(".", DriveHelperConfig::url()), "{\"autoScan\":\"destination\",\"pauseDuringTransfers\":false}\n");
    // The jq comparison hides the layout, so the exact text is checked too: two-space indent, a
    // space on both sides of each colon and no newline at the end.
    EXPECT_EQ(contentsOf(DriveHelperConfig::url()),
              "{\n  \"autoScan\" : \"destination\",\n  \"pauseDuringTransfers\" : false\n}");
    DriveHelperConfig::save({DriveHelperAutoScan::off, true});
    EXPECT_EQ(DriveHelperConfig::load(), (DriveHelperConfig{DriveHelperAutoScan::off, true}));
}

TEST_F(DriveHelperStatusTest, StatusDecoding)
{
    // Fills the fields one by one to match the text below, so a field the decoder dropped would
    // show as a difference.
    DriveHelperSnapshot full;
    full.updatedAt = "2024-05-06T09:08:09.123+02:00";
    full.phase = Phase::scanning;
    full.volumeName = "Card";
    full.driveId = "path:/media/Card";
    full.filesScanned = 12;
    full.lastMessage = "Scanning Card";
    full.currentPath = "/media/Card/DCIM";
    full.queuedDrives = {"B", "C"};
    full.deferredReason = "waiting";
    full.filesPerSecond = 40;
    full.scanStartedAt = "2024-05-06T07:00:00Z";
    full.paused = true;
    // Harder to read than what the writers produce: an escaped slash, an unknown key and a whole
    // count written as 12.0, which must decode as 12. The 1.5 of a later row is not whole and
    // rejects its record.
    const std::string fullText = R"({"updatedAt":"2024-05-06T09:08:09.123+02:00","phase":"scanning",
        "volumeName":"Card","driveId":"path:\/media\/Card","filesScanned":12.0,"lastMessage":"Scanning Card",
        "currentPath":"/media/Card/DCIM","queuedDrives":["B","C"],"deferredReason":"waiting",
        "filesPerSecond":40,"scanStartedAt":"2024-05-06T07:00:00Z","paused":true,"unknown":{}})";
    // Nulls count as absent, so the record expected for them has nothing set but its phase.
    DriveHelperSnapshot watching;
    watching.phase = Phase::watching;

    // One bad field gives the empty record, not a partly filled one: with the unknown phase, the
    // valid name and count beside it are dropped as well.
    const auto empty = DriveHelperSnapshot::empty();
    const std::vector<std::pair<Decoding, DriveHelperSnapshot>> cases = {
        {{"no file", std::nullopt}, empty},
        {{"empty object", "{}"}, empty},
        {{"every field", fullText}, full},
        {{"nulls", R"({"updatedAt":null,"phase":"watching","volumeName":null,"filesScanned":null,
            "queuedDrives":null,"filesPerSecond":null,"paused":null})"}, watching},
        {{"unknown phase", R"({"phase":"paused","volumeName":"Card","filesScanned":3})"}, empty},
        {{"count as text", R"({"phase":"watching","filesScanned":"12"})"}, empty},
        {{"fractional count", R"({"phase":"watching","filesScanned":1.5})"}, empty},
        {{"queue with a number", R"({"phase":"watching","queuedDrives":["A",1]})"}, empty},
        {{"speed as text", R"({"phase":"watching","filesPerSecond":"fast"})"}, empty},
        {{"pause as text", R"({"phase":"watching","paused":"yes"})"}, empty},
        {{"name as number", R"({"phase":"watching","volumeName":7})"}, empty},
        {{"array", "[{}]"}, empty},
    };
    WorkflowFileTest::expectDecoding(DriveHelperStatus::url(), cases, DriveHelperStatus::load);
}

// The flag paused is required, the other two keys are not. A cancel request without it reads as
// none(), so the request is lost along with the record; a null cancel is simply no request.
TEST_F(DriveHelperStatusTest, ControlDecoding)
{
    const std::vector<std::pair<Decoding, DriveHelperControl>> cases = {
        {{"no file", std::nullopt}, DriveHelperControl::none()},
        {{"no paused", R"({"cancelDriveId":"d1"})"}, DriveHelperControl::none()},
        {{"null paused", R"({"paused":null,"cancelDriveId":"d1"})"}, DriveHelperControl::none()},
        {{"paused only", R"({"paused":true})"}, {true, std::nullopt, std::nullopt}},
        {{"everything", R"({"paused":false,"cancelDriveId":"d1","updatedAt":"2024-05-06T07:08:09Z"})"},
         {false, "d1", "2024-05-06T07:08:09Z"}},
        {{"null cancel", R"({"paused":true,"cancelDriveId":null})"}, {true, std::nullopt, std::nullopt}},
        {{"paused as text", R"({"paused":"true"})"}, DriveHelperControl::none()},
        {{"cancel as number", R"({"paused":true,"cancelDriveId":5})"}, DriveHelperControl::none()},
        {{"not JSON", "paused"}, DriveHelperControl::none()},
    };
    WorkflowFileTest::expectDecoding(DriveHelperStatus::controlURL(), cases, [] {
        DriveHelperStatus::forgetLoadedControl(); // each case's file is read at once
        return DriveHelperStatus::loadControl();
    });
}

TEST_F(DriveHelperStatusTest, SaveControlRestampsCompactly)
{
    // Time stands still from here on, so the stamp computed by the test equals the one
    // saveControl() writes.
    SteppedClock clock;
    const std::string stamp = Iso8601::formatLocal(clock.now);
    EXPECT_EQ(DriveHelperStatus::timestamp(), stamp);
    EXPECT_TRUE(Iso8601::parse(stamp));

    // The stamp handed in is from 1999 and must not reach the file; the flag and the drive id
    // must.
    DriveHelperStatus::saveControl({true, "path:/media/Card", "1999-01-01T00:00:00Z"});
    const std::string text = contentsOf(DriveHelperStatus::controlURL());
    // Neither the id nor the stamp contains a space, so one found here could come only from the
    // layout. The slashes are escaped in the file, and jq prints them plain again below.
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("path:\/media\/Card")"), std::string::npos) << text;
    EXPECT_EQ(jq(".", DriveHelperStatus::controlURL()),
              R"({"cancelDriveId":"path:/media/Card","paused":true,"updatedAt":")" + stamp + "\"}\n");
    EXPECT_EQ(DriveHelperStatus::loadControl(), (DriveHelperControl{true, "path:/media/Card", stamp}));
}

TEST_F(DriveHelperStatusTest, ClearCancel)
{
    SteppedClock clock;
    const std::string control = DriveHelperStatus::controlURL();

    // With no file there is no request, and clearing must not create one.
    DriveHelperStatus::clearCancel();
    EXPECT_FALSE(Files::itemExists(control));

    const std::string noRequest = R"({"paused":true,"updatedAt":"2024-05-06T07:08:09Z"})";
    store(control, noRequest);
    DriveHelperStatus::clearCancel();
    // Unchanged to the byte, including its old updatedAt, which shows that nothing was written.
    EXPECT_EQ(contentsOf(control), noRequest);

    // An empty drive id is a request too.
    store(control, R"({"paused":true,"cancelDriveId":"","updatedAt":"2024-05-06T07:08:09Z"})");
    // The key is left out altogether, not set to null, and the record gets a new stamp while its
    // pause flag stays.
    DriveHelperStatus::clearCancel();
    EXPECT_EQ(jq(".", control), R"({"paused":true,"updatedAt":")" + Iso8601::formatLocal(clock.now) + "\"}\n");
}

// The main application saves its pause under the same lock; a pause saved while the
// agent clears a cancel request must survive.
TEST_F(DriveHelperStatusTest, ClearCancelKeepsAPauseSavedMeanwhile)
{
    const std::string control = DriveHelperStatus::controlURL();
    store(control, R"({"paused":false,"cancelDriveId":"d1"})");
    // Declared outside the block so that it can be joined after the lock is released at the
    // block's end. Joining inside would wait forever, as the agent itself waits for that lock.
    std::thread agent;
    {
        FileLock mainApplication(DriveHelperStatus::controlLockURL());
        // The lock has to be held before the agent starts, or the agent could clear the request
        // first and the test would prove nothing.
        ASSERT_TRUE(mainApplication.locked());
        agent = std::thread([] { DriveHelperStatus::clearCancel(); });
        // Gives the agent time to reach the lock. If it did not wait there, the request would
        // normally be gone by the next line.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(DriveHelperStatus::loadControl().cancelDriveId, "d1") << "cleared without the lock";
        // Stands for the application's save while the agent is waiting. An agent that had read the
        // file before taking the lock would now write back paused as false.
        store(control, R"({"paused":true,"cancelDriveId":"d1"})");
    }
    agent.join();
    // The agent's own write dropped the cached record, so this reads the file as the agent left
    // it.
    const auto after = DriveHelperStatus::loadControl();
    EXPECT_TRUE(after.paused);
    EXPECT_EQ(after.cancelDriveId, std::nullopt);
}

TEST_F(DriveHelperStatusTest, PhaseWriters)
{
    SteppedClock clock;
    const std::string stamp = Iso8601::formatLocal(clock.now);
    // Starts from a blank record, so a field that a writer sets beyond those named by the case
    // shows up as a difference. The pause flag is true because the control file stored below says
    // so.
    const auto expect = [&](Phase phase, auto fill) {
        DriveHelperSnapshot snapshot;
        snapshot.updatedAt = stamp;
        snapshot.phase = phase;
        snapshot.paused = true;
        fill(snapshot);
        return snapshot;
    };
    // Comparing decoded records cannot tell an absent field from a null one, as both read the
    // same. The list of keys can, and shows that unset fields are left out of the file.
    struct Case {
        const char* name;
        std::function<void()> write;
        DriveHelperSnapshot expected;
        const char* keys; // as jq lists them
    };
    const std::vector<Case> cases = {
        {"watching", [] { DriveHelperStatus::watching(); }, expect(Phase::watching, [](auto&) {}),
         R"(["filesScanned","paused","phase","queuedDrives","updatedAt"])"},
        {"watching with a message", [] { DriveHelperStatus::watching("Ready"); },
         expect(Phase::watching, [](auto& s) { s.lastMessage = "Ready"; }),
         R"(["filesScanned","lastMessage","paused","phase","queuedDrives","updatedAt"])"},
        {"scanning",
         [] {
             DriveHelperStatus::scanning("Card", "path:/media/Card", 42, "/media/Card/DCIM", {"B"}, 12.5,
                                         "2024-05-06T07:00:00Z");
         },
         expect(Phase::scanning,
                [](auto& s) {
                    s.volumeName = "Card";
                    s.driveId = "path:/media/Card";
                    s.filesScanned = 42;
                    s.lastMessage = "Scanning Card";
                    s.currentPath = "/media/Card/DCIM";
                    s.queuedDrives = {"B"};
                    s.filesPerSecond = 12.5;
                    s.scanStartedAt = "2024-05-06T07:00:00Z";
                }),
         R"(["currentPath","driveId","filesPerSecond","filesScanned","lastMessage","paused","phase",)"
         R"("queuedDrives","scanStartedAt","updatedAt","volumeName"])"},
        {"deferred without a volume", [] { DriveHelperStatus::deferred(std::nullopt, "Transfer running", {"A"}); },
         expect(Phase::deferred,
                [](auto& s) {
                    s.lastMessage = "Transfer running";
                    s.deferredReason = "Transfer running";
                    s.queuedDrives = {"A"};
                }),
         R"(["deferredReason","filesScanned","lastMessage","paused","phase","queuedDrives","updatedAt"])"},
        {"finished", [] { DriveHelperStatus::finished("Card", "path:/media/Card", 42, "Scanned 42 files"); },
         expect(Phase::watching,
                [](auto& s) {
                    s.volumeName = "Card";
                    s.driveId = "path:/media/Card";
                    s.filesScanned = 42;
                    s.lastMessage = "Scanned 42 files";
                }),
         R"(["driveId","filesScanned","lastMessage","paused","phase","queuedDrives","updatedAt","volumeName"])"},
    };
    store(DriveHelperStatus::controlURL(), R"({"paused":true})");
    // The cases write to the same status file one after another, so each also shows that nothing
    // of the previous record remains: finished follows deferred and must not carry its reason.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.write();
        EXPECT_EQ(DriveHelperStatus::load(), c.expected);
        EXPECT_EQ(jq("keys", DriveHelperStatus::url()), std::string(c.keys) + "\n");
    }
    // The last case was finished, so its drive id is the one expected in the text.
    const std::string text = contentsOf(DriveHelperStatus::url());
    EXPECT_NE(text.find("\n  \"driveId\" : \"path:\\/media\\/Card\",\n"), std::string::npos) << text;

    // Without a readable control file the writers record no pause.
    store(DriveHelperStatus::controlURL(), R"({"cancelDriveId":"d1"})");
    // The control object lacks paused and therefore reads as none(), although it does hold a
    // cancel request.
    DriveHelperStatus::watching();
    EXPECT_FALSE(DriveHelperStatus::load().paused);
}

// No real state file comes near a few hundred kilobytes; a larger one, however well
// formed, is refused unread instead of being parsed again and again.
TEST_F(DriveHelperStatusTest, OversizedStateFilesReadAsUnreadable)
{
    // One mebibyte of filler puts each of the three files over the size limit.
    const std::string padding(1024 * 1024, 'x');
    // The members are valid and differ from the defaults, so a default result can come only from
    // the size.
    const auto padded = [&](const std::string& members) { return "{" + members + R"(,"pad":")" + padding + "\"}"; };
    store(DriveHelperStatus::controlURL(), padded(R"("paused":true,"cancelDriveId":"d1")"));
    EXPECT_EQ(DriveHelperStatus::loadControl(), DriveHelperControl::none());
    store(DriveHelperConfig::url(), padded(R"("autoScan":"off")"));
    EXPECT_EQ(DriveHelperConfig::load(), DriveHelperConfig::defaults());
    store(DriveHelperStatus::url(), padded(R"("phase":"scanning","filesScanned":5)"));
    EXPECT_EQ(DriveHelperStatus::load(), DriveHelperSnapshot::empty());

    // Files of a real size still read.
    store(DriveHelperStatus::controlURL(), R"({"paused":true,"pad":")" + std::string(100 * 1024, 'x') + "\"}");
    // A little over 100 KiB is accepted and a little over 1 MiB is refused, so the limit lies
    // somewhere between the two.
    EXPECT_TRUE(DriveHelperStatus::loadControl().paused);
}

// A scan asks for the control file before every item: it is looked at no more than a
// few times a second, so a change shows within a quarter of a second, not at once.
TEST_F(DriveHelperStatusTest, ControlFileIsLookedAtAFewTimesASecond)
{
    const std::string control = DriveHelperStatus::controlURL();
    store(control, R"({"paused":false})");
    EXPECT_FALSE(DriveHelperStatus::loadControl().paused);
    // Replaces the file without store(), so the cached record stays in place, just as when another
    // process makes the change.
    ASSERT_TRUE(Files::atomicReplace(control, R"({"paused":true,"cancelDriveId":"d1"})"));
    // Has to run within a quarter of a second of the previous load, which started the interval;
    // the old record is still the answer then.
    EXPECT_FALSE(DriveHelperStatus::loadControl().paused);
    const auto changed = std::chrono::steady_clock::now();
    // Polls until the change shows. The 30 s are no expected duration, they only end the test if
    // the change never appears.
    while (!DriveHelperStatus::loadControl().paused) {
        ASSERT_LT(std::chrono::steady_clock::now() - changed, 30s);
        std::this_thread::sleep_for(10ms);
    }
    // The interval began at the first load, slightly before the change was timed, so the measured
    // wait is a little shorter than 250 ms. The bound of 200 ms leaves room for that.
    EXPECT_GE(std::chrono::steady_clock::now() - changed, 200ms);

    // A request saved or cleared by this process is seen at once.
    DriveHelperStatus::clearCancel();
    EXPECT_EQ(DriveHelperStatus::loadControl().cancelDriveId, std::nullopt);
    // The load just above started a new interval, so the new id can be seen on the next line only
    // because saving drops the cached record.
    DriveHelperStatus::saveControl({false, "d2", std::nullopt});
    EXPECT_EQ(DriveHelperStatus::loadControl().cancelDriveId, "d2");
}

TEST(NotifyGate, AnnouncesNewPhasesAtOnceAndRepeatsAtMostOnceASecond)
{
    DriveHelperStatus::NotifyGate gate;
    // The rows are calls on one gate in order. After the post at 0.5, 0.9 and 1.49 are too early,
    // and 1.5 is exactly one second later and posts. At 1.6 and 1.7 the phase changes, which posts
    // at once. The second runs from the last post, not the last call, so 2.6 is held back and 2.7
    // posts.
    const std::vector<std::tuple<double, Phase, bool>> writes = {
        {0.5, Phase::scanning, true}, // the first write, though less than a second after 0
        {0.9, Phase::scanning, false},
        {1.49, Phase::scanning, false},
        {1.5, Phase::scanning, true},
        {1.6, Phase::watching, true},
        {1.7, Phase::scanning, true},
        {2.6, Phase::scanning, false},
        {2.7, Phase::scanning, true},
    };
    for (const auto& [now, phase, posts] : writes)
        EXPECT_EQ(gate.shouldPost(phase, now), posts) << now << " " << rawValue(phase);
}

TEST_F(DriveHelperStatusTest, StatusWritesPostThrottledNotifications)
{
    SteppedClock clock;
    const auto posts = [&] { return notifications.posted().size(); };
    DriveHelperStatus::watching();
    ASSERT_EQ(notifications.posted(),
              (std::vector<DistributedNotifications::Notification>{{"com.stavra.orvo.drive-helper.did-update", ""}}));

    // Half a second after the first post with the same phase: the gate holds the notification
    // back, but the file must still be replaced.
    clock.now += 500ms;
    DriveHelperStatus::watching("again");
    EXPECT_EQ(posts(), 1u);
    EXPECT_EQ(DriveHelperStatus::load().lastMessage, "again") << "the file is written all the same";

    // Only 600 ms after the first post, but scanning is a new phase and is announced without
    // waiting.
    clock.now += 100ms;
    DriveHelperStatus::scanning("Card", "d1", 1, std::nullopt, {}, std::nullopt, std::nullopt);
    EXPECT_EQ(posts(), 2u);
    // 999 ms after the post for scanning the same phase is still held back; the further
    // millisecond below completes the second.
    clock.now += 999ms;
    DriveHelperStatus::scanning("Card", "d1", 2, std::nullopt, {}, std::nullopt, std::nullopt);
    EXPECT_EQ(posts(), 2u);
    clock.now += 1ms;
    DriveHelperStatus::scanning("Card", "d1", 3, std::nullopt, {}, std::nullopt, std::nullopt);
    EXPECT_EQ(posts(), 3u);

    // A record that cannot be encoded writes nothing and announces nothing.
    clock.now += 5s;
    // JSON has no form for NaN. Five seconds have passed, so the gate would let this write
    // through, and the unchanged number of posts shows that it was never asked to.
    DriveHelperStatus::scanning("Card", "d1", 4, std::nullopt, {}, std::nan(""), std::nullopt);
    EXPECT_EQ(posts(), 3u);
    // The previous file stands untouched: its count is still 3, not 4.
    EXPECT_EQ(DriveHelperStatus::load().filesScanned, 3);

    // A write whose file cannot be replaced is still announced.
    std::remove(DriveHelperStatus::url().c_str());
    // A directory with something in it now occupies the status path, and a file cannot be renamed
    // over it, so the next write fails at the replacement and not at the encoding.
    ASSERT_TRUE(Files::createDirectories(DriveHelperStatus::url() + "/blocker"));
    // A change from scanning to deferred, so the gate has no reason to hold the notification back.
    DriveHelperStatus::deferred("Card", "Transfer running");
    EXPECT_EQ(posts(), 4u);
}

} // namespace
