/*
 * Drives the status, activity and render-offer writers and the show-main-window marker against
 * files in a test home, then checks the file text, what the loaders return and which notifications
 * were posted. The decoding tests pair a file's content with the record that load must return for
 * it, the empty record standing for every rejection. The marker tests set the file's modification
 * time themselves, since that time is the whole content of a request.
 */
#include "Resolve/HelperFiles/ResolveActivitySnapshot.h"
#include "Resolve/HelperFiles/ResolveHelperStatus.h"
#include "Resolve/HelperFiles/ResolveRenderOfferStore.h"

#include "Platform/Files/Files.h"
#include "Platform/Files/JsonFile.h"
#include "Platform/Formats/Iso8601.h"
#include "Platform/Formats/Text.h"
#include "Platform/Process/Clock.h"
#include "Platform/Process/DistributedNotifications.h"
#include "TestSupport/WorkflowFileTest.h"

using namespace std::chrono_literals;
namespace Notifications = DistributedNotifications;

namespace {

// The result of the parse is used unchecked, so the text must be a valid date with a zone. Offsets
// are resolved: "2025-03-01T09:00:00+01:00" gives the same instant as "2025-03-01T08:00:00Z".
Date utc(const char* text) { return *Iso8601::parse(text); }

// GoogleTest builds a new fixture for each test, so each has its own recorder and the expected
// lists count posts from the start of that test.
class ResolveHelperStatusTest : public WorkflowFileTest {
protected:
    std::vector<Notifications::Notification> posted() const { return notifications.posted(); }

    Notifications::Recorder notifications;
};

// The name is spelled out here instead of taken from didUpdateNotification, so a change of the
// constant makes the comparisons fail.
const Notifications::Notification didUpdate{"com.stavra.orvo.resolve-helper.did-update", ""};

// A snapshot with its required fields only.
ResolveHelperSnapshot helperSnapshot(std::string updatedAt, std::string phase, std::string statusLine)
{
    ResolveHelperSnapshot snapshot;
    snapshot.updatedAt = std::move(updatedAt);
    snapshot.phase = std::move(phase);
    snapshot.statusLine = std::move(statusLine);
    return snapshot;
}

// Fills every field. The slash, the dash and the quotes each take a different way through the
// encoder: "\/", unchanged and "\"". lastUploadedAt is deliberately no ISO date, since that stamp
// may have any form.
ResolveHelperSnapshot fullHelperSnapshot()
{
    auto snapshot = helperSnapshot("2025-03-01T10:15:30.123Z", "uploading", "Uploading Spot");
    snapshot.openProject = "Spot / Cut";
    snapshot.lastSavedAt = "2025-03-01T10:00:00Z";
    snapshot.lastUploadedAt = "1740823200";
    snapshot.lastUploadedProject = "Spot \u2014 v3";
    snapshot.lastError = "Upload failed: \"quota\"";
    return snapshot;
}

TEST_F(ResolveHelperStatusTest, NamesAndLocations)
{
    EXPECT_STREQ(ResolveHelperStatus::didUpdateNotification, "com.stavra.orvo.resolve-helper.did-update");
    EXPECT_STREQ(ResolveHelperStatus::syncNowNotification, "com.stavra.orvo.resolve-helper.sync-now");
    EXPECT_STREQ(ResolveHelperStatus::quitNotification, "com.stavra.orvo.resolve-helper.quit");
    EXPECT_STREQ(ResolveHelperStatus::showMainWindowNotification, "com.stavra.orvo.show-main-window");

    // The Resolve side always uses STAVRA, even where the catalog programs found another
    // spelling, and evaluating a location creates the folder.
    ASSERT_TRUE(Files::createDirectories(home / ".local/share/stavra"));
    // This must come before the first call that evaluates a location, because that call creates
    // the folder. It also needs a file system that tells "stavra" from "STAVRA".
    EXPECT_FALSE(Files::isDirectory(root()));
    EXPECT_EQ(ResolveHelperStatus::url(), root() + "/resolve-helper-status.json");
    EXPECT_TRUE(Files::isDirectory(root()));
    EXPECT_EQ(ResolveHelperStatus::showMainWindowURL(), root() + "/show-main-window");
    EXPECT_EQ(ResolveActivitySnapshot::url(), root() + "/resolve-activity.json");

    // The data folder is looked up again on each call, so the changed variable takes effect at
    // once; a cached directory would fail here.
    environment.set("XDG_DATA_HOME", home / "data");
    EXPECT_EQ(ResolveHelperStatus::url(), home / "data/STAVRA/resolve-helper-status.json");
    EXPECT_TRUE(Files::isDirectory(home / "data/STAVRA"));
    EXPECT_TRUE(posted().empty());
}

TEST_F(ResolveHelperStatusTest, HelperStatusRoundTripsPrettyWithSortedKeys)
{
    const auto snapshot = fullHelperSnapshot();
    ResolveHelperStatus::write(snapshot);
    // Comparing the whole text pins the layout as well as the values: key order, two-space indent,
    // the space before each colon and the escaped slash.
    EXPECT_EQ(contentsOf(ResolveHelperStatus::url()), R"({
  "lastError" : "Upload failed: \"quota\"",
  "lastSavedAt" : "2025-03-01T10:00:00Z",
  "lastUploadedAt" : "1740823200",
  "lastUploadedProject" : "Spot — v3",
  "openProject" : "Spot \/ Cut",
  "phase" : "uploading",
  "statusLine" : "Uploading Spot",
  "updatedAt" : "2025-03-01T10:15:30.123Z"
})");
    EXPECT_EQ(ResolveHelperStatus::load(), snapshot);

    // Absent optional fields are left out, never written as null.
    const auto minimal = helperSnapshot("2025-03-01T10:15:30.123+01:00", "idle", "Waiting");
    ResolveHelperStatus::write(minimal);
    // The jq helper gives one compact line ended by a newline, so this compares the members
    // without the pretty layout.
    EXPECT_EQ(jq(".", ResolveHelperStatus::url()),
              R"({"phase":"idle","statusLine":"Waiting","updatedAt":"2025-03-01T10:15:30.123+01:00"})"
              "\n");
    EXPECT_EQ(ResolveHelperStatus::load(), minimal);
    // One post for each of the two writes; loading adds none.
    EXPECT_EQ(posted(), (std::vector{didUpdate, didUpdate}));
}

TEST_F(ResolveHelperStatusTest, HelperStatusDecoding)
{
    const auto empty = ResolveHelperSnapshot::empty();
    EXPECT_EQ(empty, helperSnapshot("", "idle", "Resolve helper idle"));
    // "t" is no date, yet the record is valid: decoding keeps the stamp as text and does not parse
    // it.
    const auto required = helperSnapshot("t", "saving", "Saving");
    auto withProject = required;
    withProject.openProject = "Spot";
    // A content of nullopt means that no file exists, unlike the last case, where the file exists
    // but is empty. Both must load as the idle record.
    const std::vector<std::pair<Decoding, ResolveHelperSnapshot>> cases = {
        {{"no file", std::nullopt}, empty},
        {{"required only", R"({"updatedAt":"t","phase":"saving","statusLine":"Saving"})"}, required},
        {{"nulls and extras", R"({"updatedAt":"t","phase":"saving","statusLine":"Saving","openProject":null,
            "lastError":null,"extra":{"a":[1]}})"}, required},
        {{"project", R"({"updatedAt":"t","phase":"saving","statusLine":"Saving","openProject":"Spot"})"}, withProject},
        {{"no statusLine", R"({"updatedAt":"t","phase":"saving","openProject":"Spot"})"}, empty},
        {{"null phase", R"({"updatedAt":"t","phase":null,"statusLine":"Saving"})"}, empty},
        {{"stamp as number", R"({"updatedAt":1,"phase":"saving","statusLine":"Saving"})"}, empty},
        {{"project as number", R"({"updatedAt":"t","phase":"saving","statusLine":"Saving","openProject":5})"}, empty},
        {{"array", R"([{"updatedAt":"t","phase":"saving","statusLine":"Saving"}])"}, empty},
        {{"truncated", R"({"updatedAt":"t","phase":"saving","statusLine":"Sav)"}, empty},
        {{"empty file", ""}, empty},
    };
    // The cases go through load and not straight to fromJson, so they also cover content that is
    // no JSON object at all.
    expectDecoding(ResolveHelperStatus::url(), cases, ResolveHelperStatus::load);
}

TEST_F(ResolveHelperStatusTest, ActivityRoundTripsInWholeUTCSeconds)
{
    ResolveActivitySnapshot snapshot;
    snapshot.updatedAt = utc("2025-03-01T10:15:30Z");
    snapshot.workspaceName = "Studio";
    snapshot.clientName = "Client";
    snapshot.projectName = "Spring";
    snapshot.resolveProjectName = "Spring / Resolve";
    snapshot.deliverableName = "Spot";
    snapshot.timelineName = "Spot \u2014 v2";
    snapshot.page = "color";
    snapshot.rendering = true;
    // Nine o'clock at +01:00 is written as 08:00:00Z. It is the same instant, so the loaded record
    // still equals this one.
    snapshot.trackingSince = utc("2025-03-01T09:00:00+01:00");
    // An explicit false has to reach the file; if it were left out, it would load as absent and
    // the records would differ.
    snapshot.handsOn = false;
    ResolveActivitySnapshot::write(snapshot);
    EXPECT_EQ(contentsOf(ResolveActivitySnapshot::url()), R"({
  "clientName" : "Client",
  "deliverableName" : "Spot",
  "handsOn" : false,
  "page" : "color",
  "projectName" : "Spring",
  "rendering" : true,
  "resolveProjectName" : "Spring \/ Resolve",
  "timelineName" : "Spot — v2",
  "trackingSince" : "2025-03-01T08:00:00Z",
  "updatedAt" : "2025-03-01T10:15:30Z",
  "workspaceName" : "Studio"
})");
    EXPECT_EQ(ResolveActivitySnapshot::load(), snapshot);

    // Fractions of a second never reach the file.
    ResolveActivitySnapshot bare;
    bare.updatedAt = utc("2025-03-01T10:15:30.987Z");
    ResolveActivitySnapshot::write(bare);
    EXPECT_EQ(jq(".", ResolveActivitySnapshot::url()), "{\"rendering\":false,\"updatedAt\":\"2025-03-01T10:15:30Z\"}\n");
    // The .987 is cut off, not rounded up to second 31, so the expected record needs the whole
    // second before it can equal the loaded one.
    bare.updatedAt = utc("2025-03-01T10:15:30Z");
    EXPECT_EQ(ResolveActivitySnapshot::load(), bare);
    // The activity writer announces under the helper status's name.
    EXPECT_EQ(posted(), (std::vector{didUpdate, didUpdate}));
}

TEST_F(ResolveHelperStatusTest, ActivityDecoding)
{
    const auto empty = ResolveActivitySnapshot::empty();
    EXPECT_EQ(empty.updatedAt, Clock::distantPast());
    // Ties the distant past to a fixed instant, the first day of year 1, so that an empty record
    // looks older than any real write.
    EXPECT_EQ(empty.updatedAt, utc("0001-01-01T00:00:00Z"));
    EXPECT_FALSE(empty.rendering);
    EXPECT_EQ(empty, ResolveActivitySnapshot{});

    ResolveActivitySnapshot required;
    required.updatedAt = utc("2025-03-01T10:15:30Z");
    // The expected result of "fraction and offset": .25 is 250 ms, and 10:00 at +01:00 is 09:00Z.
    // Reading keeps fractions although the writer drops them.
    auto precise = required;
    precise.updatedAt += 250ms;
    precise.trackingSince = utc("2025-03-01T09:00:00Z");
    precise.handsOn = true;
    // One bad optional member costs the whole record: with trackingSince "yesterday" the valid
    // updatedAt and rendering are lost too, and load gives the empty record.
    const std::vector<std::pair<Decoding, ResolveActivitySnapshot>> cases = {
        {{"no file", std::nullopt}, empty},
        {{"required only", R"({"updatedAt":"2025-03-01T10:15:30Z","rendering":false})"}, required},
        {{"nulls and extras", R"({"updatedAt":"2025-03-01T10:15:30Z","rendering":false,"page":null,
            "trackingSince":null,"handsOn":null,"other":true})"}, required},
        {{"fraction and offset", R"({"updatedAt":"2025-03-01T10:15:30.25Z","rendering":false,
            "trackingSince":"2025-03-01T10:00:00+01:00","handsOn":true})"}, precise},
        {{"no rendering", R"({"updatedAt":"2025-03-01T10:15:30Z","page":"edit"})"}, empty},
        {{"no updatedAt", R"({"rendering":true})"}, empty},
        {{"rendering as text", R"({"updatedAt":"2025-03-01T10:15:30Z","rendering":"true"})"}, empty},
        {{"date as seconds", R"({"updatedAt":762516930,"rendering":false})"}, empty},
        {{"trackingSince not a date", R"({"updatedAt":"2025-03-01T10:15:30Z","rendering":false,
            "trackingSince":"yesterday"})"}, empty},
        {{"date without zone", R"({"updatedAt":"2025-03-01T10:15:30","rendering":false})"}, empty},
        {{"handsOn as number", R"({"updatedAt":"2025-03-01T10:15:30Z","rendering":false,"handsOn":1})"}, empty},
        {{"not JSON", "rendering"}, empty},
    };
    expectDecoding(ResolveActivitySnapshot::url(), cases, ResolveActivitySnapshot::load);
}

TEST_F(ResolveHelperStatusTest, ActivitySameContentIgnoresOnlyTheStamp)
{
    ResolveActivitySnapshot a;
    a.updatedAt = utc("2025-03-01T10:15:30Z");
    a.projectName = "Spring";
    a.trackingSince = utc("2025-03-01T09:00:00Z");
    // Differs from a in the stamp alone, so the two have the same content in both directions and
    // are still unequal under ==.
    auto b = a;
    b.updatedAt = utc("2025-03-02T11:00:00Z");
    EXPECT_TRUE(a.sameContent(b));
    EXPECT_TRUE(b.sameContent(a));
    EXPECT_NE(a, b);

    auto handsOff = a;
    // Going from absent to false counts as a change of content.
    handsOff.handsOn = false;
    EXPECT_FALSE(a.sameContent(handsOff));
    auto laterStart = a;
    laterStart.trackingSince = *a.trackingSince + 1s;
    EXPECT_FALSE(a.sameContent(laterStart));
    // Copied from b, so both the stamp and rendering differ from a; ignoring the stamp must not
    // hide the other difference.
    auto rendering = b;
    rendering.rendering = true;
    EXPECT_FALSE(a.sameContent(rendering));
}

TEST_F(ResolveHelperStatusTest, WritersAnnounceEvenWhenTheFileCannotBeWritten)
{
    // A file where the folder should be: neither the folder nor the files can be made.
    store(home / ".local/share/STAVRA", "not a folder");
    // The record can be encoded and only the file write fails, so writeAnnounced goes on to post.
    // It skips the post only for a record that cannot be encoded.
    ResolveHelperStatus::write(fullHelperSnapshot());
    ResolveActivitySnapshot::write(ResolveActivitySnapshot{});
    EXPECT_EQ(posted(), (std::vector{didUpdate, didUpdate}));
    EXPECT_EQ(ResolveHelperStatus::load(), ResolveHelperSnapshot::empty());
    EXPECT_EQ(ResolveActivitySnapshot::load(), ResolveActivitySnapshot::empty());
    EXPECT_EQ(contentsOf(home / ".local/share/STAVRA"), "not a folder");
}

// Whatever texts the main application hands over, the helper reads back the record it
// wrote: a text too long for the reader's limit comes back shortened, ending in "…",
// and the rest of the record as written.
TEST_F(ResolveHelperStatusTest, EveryWrittenFileReadsBack)
{
    // Appends whole pieces until the length reaches the wanted bytes. The text may end slightly
    // longer, but no multi-byte character is cut in half.
    const auto repeated = [](std::string_view piece, size_t bytes) {
        std::string text;
        while (text.size() < bytes) text += piece;
        return text;
    };
    // A text written back shortened: its start as given, "…" at the end.
    const auto shortened = [](const std::optional<std::string>& read, const std::string& written) {
        // A failed ASSERT leaves only this lambda, not the test; it keeps the lines below from
        // reading an absent value.
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->ends_with("\u2026"));
        // The writer shortens the repaired text, so that is what the result is compared with. For
        // the "\xFF" case the raw bytes would differ from the first one on.
        const std::string valid = Text::repairUTF8(written);
        EXPECT_LT(read->size(), valid.size());
        EXPECT_EQ(valid.substr(0, 1000), read->substr(0, 1000));
    };
    struct Case {
        const char* what;
        std::string text;
    };
    // Each text strains the size calculation in its own way. The control characters take 122,880
    // bytes in memory but 737,280 once escaped, so a limit checked on the raw length would miss
    // them. An "e" and its accent are two code points but one visible character, which the cut
    // must not split.
    const Case texts[] = {
        {"600 KB of plain text", repeated("Upload failed: quota ", 600 * 1024)},
        {"control characters, six bytes each when escaped", repeated("\x01", 120 * 1024)},
        {"bytes that are not UTF-8", repeated("\xFF", 300 * 1024)},
        {"line separators and slashes", repeated("\u2028/", 300 * 1024)},
        {"letters with accents", repeated("e\u0301", 600 * 1024)},
    };
    for (const Case& c : texts) {
        SCOPED_TRACE(c.what);
        ResolveHelperSnapshot status = fullHelperSnapshot();
        status.phase = "failed";
        status.lastError = c.text;
        ResolveHelperStatus::write(status);
        const ResolveHelperSnapshot statusRead = ResolveHelperStatus::load();
        // Only the longest text gives way, so short fields such as phase come back unchanged.
        EXPECT_EQ(statusRead.phase, "failed");
        EXPECT_EQ(statusRead.statusLine, status.statusLine);
        shortened(statusRead.lastError, c.text);

        // Two long texts at once.
        status.statusLine = c.text;
        // Both texts now have the same length. lastError comes first in key order and gives way
        // first, possibly down to nothing, before statusLine is touched; so only phase has a
        // predictable value here.
        ResolveHelperStatus::write(status);
        EXPECT_EQ(ResolveHelperStatus::load().phase, "failed");

        ResolveActivitySnapshot activity;
        // A whole second, because a fraction would be lost in the file and the comparison of the
        // stamps below would fail.
        activity.updatedAt = utc("2025-03-01T10:15:30Z");
        activity.timelineName = c.text;
        activity.rendering = true;
        ResolveActivitySnapshot::write(activity);
        const ResolveActivitySnapshot activityRead = ResolveActivitySnapshot::load();
        EXPECT_EQ(activityRead.updatedAt, activity.updatedAt);
        EXPECT_TRUE(activityRead.rendering);
        shortened(activityRead.timelineName, c.text);

        ResolveRenderOffer offer;
        offer.id = "offer-1";
        offer.state = ResolveRenderOffer::State::failed;
        offer.filePath = "/renders/Spot.mov";
        offer.fileName = "Spot.mov";
        offer.updatedAt = utc("2025-03-01T10:15:30Z");
        offer.message = c.text;
        ResolveRenderOfferStore::write(offer);
        const auto offerRead = ResolveRenderOfferStore::load();
        // Unlike the other two loaders, this one returns an optional, so the test has to stop here
        // when there is no offer to look into.
        ASSERT_TRUE(offerRead);
        EXPECT_EQ(offerRead->state, ResolveRenderOffer::State::failed);
        EXPECT_EQ(offerRead->id, "offer-1");
        shortened(offerRead->message, c.text);

        // Measures the files as they stand on disk, with escapes and indentation, since the limit
        // applies to that size. The status file is by now the one with two long texts.
        for (const std::string& file : {ResolveHelperStatus::url(), ResolveActivitySnapshot::url(), ResolveRenderOfferStore::url()})
            EXPECT_LE(contentsOf(file).size(), JsonFile::largestStateFile) << file;
    }
}

TEST_F(ResolveHelperStatusTest, ShowMainWindowMarkerAge)
{
    const Date now = utc("2025-03-01T10:15:30.500Z");
    // The marker's age is taken from Clock::now, so a fixed time makes the boundary exact: 19.9 s
    // is pending and 20 s is not, because the age must be less than maxAge.
    Clock::Override clock([&] { return now; });
    const std::string marker = ResolveHelperStatus::showMainWindowURL();
    EXPECT_FALSE(ResolveHelperStatus::hasPendingShowMainWindow(20));

    struct Case {
        const char* name;
        Date modified;
        bool pending;
    };
    // The future case gives an age of -3600 s, which is below 20 and so counts as pending.
    const Case cases[] = {
        {"just now", now, true},
        {"19.9 s ago", now - 19900ms, true},
        {"exactly 20 s ago", now - 20s, false},
        {"an hour ago", now - 1h, false},
        {"in the future", now + 1h, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(marker, "");
        // Has to follow store, since writing the file sets its modification time anew.
        setModified(marker, c.modified);
        EXPECT_EQ(ResolveHelperStatus::hasPendingShowMainWindow(20), c.pending);
        EXPECT_TRUE(Files::itemExists(marker)); // testing leaves the marker
        EXPECT_EQ(ResolveHelperStatus::consumeShowMainWindowRequest(20), c.pending);
        EXPECT_FALSE(Files::itemExists(marker)); // consuming removes it, stale or not
    }
    // The last round removed the marker, so consuming again finds nothing and must cope with a
    // file that is not there.
    EXPECT_FALSE(ResolveHelperStatus::consumeShowMainWindowRequest(20));
    // The markers were stored directly, and neither asking nor consuming announces anything; only
    // requestShowMainWindow posts.
    EXPECT_TRUE(posted().empty());
}

TEST_F(ResolveHelperStatusTest, RequestShowMainWindowIsConsumedOnce)
{
    ResolveHelperStatus::requestShowMainWindow();
    const std::string marker = ResolveHelperStatus::showMainWindowURL();
    EXPECT_EQ(contentsOf(marker), "");
    EXPECT_EQ(posted(), (std::vector<Notifications::Notification>{{"com.stavra.orvo.show-main-window", ""}}));
    // A second request replaces the marker, so its time is the latest request's.
    setModified(marker, Clock::now() - 1h);
    ResolveHelperStatus::requestShowMainWindow();
    // Had the second request kept the old marker, its age would be about 3600 s and this would be
    // false. The clock runs freely here, so the 20 s also cover a slow run.
    EXPECT_TRUE(ResolveHelperStatus::hasPendingShowMainWindow(20));
    EXPECT_TRUE(ResolveHelperStatus::consumeShowMainWindowRequest(20));
    EXPECT_FALSE(ResolveHelperStatus::consumeShowMainWindowRequest(20));

    // Without a folder to hold the marker the request is still announced.
    ASSERT_EQ(std::remove(root().c_str()), 0);
    store(root(), "");
    ResolveHelperStatus::requestShowMainWindow();
    // Two requests above and this one: the post does not depend on the marker being written.
    EXPECT_EQ(posted().size(), 3u);
    EXPECT_FALSE(ResolveHelperStatus::hasPendingShowMainWindow(20));
}

} // namespace
