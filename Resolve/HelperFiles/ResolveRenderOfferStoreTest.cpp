/*
 * Checks the label, state and JSON rules of an offer, and what the store does to its file and
 * which notifications it posts. The plain offer tests work on values in memory; the fixture tests
 * go through the store and look at the real file. Expected notifications are compared as whole
 * lists, so an extra, missing or reordered post fails as well. The last test leaves the recorder
 * aside and watches a real session bus.
 */
#include "Resolve/HelperFiles/ResolveRenderOfferStore.h"

#include "Platform/Files/Files.h"
#include "Platform/Formats/Iso8601.h"
#include "Platform/Process/DistributedNotifications.h"
#include "TestSupport/PrivateSessionBus.h"
#include "TestSupport/WorkflowFileTest.h"

#include <cmath>

namespace Notifications = DistributedNotifications;
using State = ResolveRenderOffer::State;

namespace {

// The name is spelled out instead of taken from the store's constant, so changing that constant,
// which other processes listen for, makes these tests fail.
const Notifications::Notification didUpdate{"com.stavra.orvo.resolve-render-offer.did-update", ""};

// Leaves every optional field empty. The Decoding cases that give only the required members expect
// exactly this value, so a change here changes them too.
ResolveRenderOffer minimalOffer()
{
    ResolveRenderOffer offer;
    offer.id = "offer-1";
    offer.state = State::pending;
    offer.filePath = "/media/editor/Renders/Spot_v3.mov";
    offer.fileName = "Spot_v3.mov";
    offer.fileSize = 5368709120; // past 32 bits
    offer.perfectMatch = false;
    offer.updatedAt = *Iso8601::parse("2025-03-01T10:15:30Z");
    return offer;
}

// Fills all the optional fields and also changes state and perfectMatch from their defaults, so a
// member lost in the round trip shows up as a difference.
ResolveRenderOffer fullOffer()
{
    ResolveRenderOffer offer = minimalOffer();
    offer.state = State::uploading;
    offer.deliverableId = "d-9";
    offer.deliverableName = "Spot";
    offer.projectId = "p-2";
    offer.projectName = "Spring";
    offer.targetVersion = 3;
    offer.expectedOutputName = "Spot_v3";
    offer.perfectMatch = true;
    offer.message = "Uploading \u201cSpot_v3.mov\u201d";
    offer.uploadProgress = 0.25;
    return offer;
}

// The recorder is a member, so it exists before a test body makes its first write and catches that
// post too.
class ResolveRenderOfferStoreTest : public WorkflowFileTest {
protected:
    Notifications::Recorder notifications;
};

TEST(ResolveRenderOffer, VersionLabel)
{
    // 99 and 100 stand on either side of the limit; -1 shows that a negative number is simply
    // printed after the "v".
    const std::pair<std::optional<int64_t>, const char*> cases[] = {
        {std::nullopt, "new version"}, {0, "v0"}, {1, "v1"}, {99, "v99"}, {100, "FINAL"}, {1000, "FINAL"}, {-1, "v-1"},
    };
    for (const auto& [version, label] : cases) {
        auto offer = minimalOffer();
        offer.targetVersion = version;
        EXPECT_EQ(offer.versionLabel(), label);
    }
}

TEST(ResolveRenderOffer, StatesAndUploadability)
{
    const std::tuple<State, const char*, bool> cases[] = {
        {State::pending, "pending", true},     {State::uploading, "uploading", false},
        {State::uploaded, "uploaded", false},  {State::failed, "failed", true},
        {State::dismissed, "dismissed", false},
    };
    for (const auto& [state, raw, canUpload] : cases) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(rawValue(state), raw);
        EXPECT_EQ(resolveRenderOfferState(raw), state);
        auto offer = minimalOffer();
        offer.state = state;
        EXPECT_EQ(offer.canUpload(), canUpload);
    }
    // Near misses: the match is exact, so neither a capital letter nor a trailing blank is
    // forgiven.
    for (const char* other : {"", "Pending", "cancelled", "pending "})
        EXPECT_EQ(resolveRenderOfferState(other), std::nullopt) << other;
}

TEST_F(ResolveRenderOfferStoreTest, RoundTripsPrettyWithSortedKeys)
{
    EXPECT_EQ(ResolveRenderOfferStore::url(), root() + "/resolve-render-offer.json");
    const auto offer = fullOffer();
    ResolveRenderOfferStore::write(offer);
    // Compares the whole text, so key order, indentation, the blank before each colon and the
    // escaped slashes are all part of the check.
    EXPECT_EQ(contentsOf(ResolveRenderOfferStore::url()), R"({
  "deliverableId" : "d-9",
  "deliverableName" : "Spot",
  "expectedOutputName" : "Spot_v3",
  "fileName" : "Spot_v3.mov",
  "filePath" : "\/media\/editor\/Renders\/Spot_v3.mov",
  "fileSize" : 5368709120,
  "id" : "offer-1",
  "message" : "Uploading “Spot_v3.mov”",
  "perfectMatch" : true,
  "projectId" : "p-2",
  "projectName" : "Spring",
  "state" : "uploading",
  "targetVersion" : 3,
  "updatedAt" : "2025-03-01T10:15:30Z",
  "uploadProgress" : 0.25
})");
    EXPECT_EQ(ResolveRenderOfferStore::load(), offer);

    ResolveRenderOfferStore::write(minimalOffer());
    // Passing the file through jq removes layout and slash escapes and leaves the members
    // themselves. No optional member appears, not even as null.
    EXPECT_EQ(jq(".", ResolveRenderOfferStore::url()),
              R"({"fileName":"Spot_v3.mov","filePath":"/media/editor/Renders/Spot_v3.mov","fileSize":5368709120,)"
              R"("id":"offer-1","perfectMatch":false,"state":"pending","updatedAt":"2025-03-01T10:15:30Z"})"
              "\n");
    EXPECT_EQ(ResolveRenderOfferStore::load(), minimalOffer());
    EXPECT_EQ(notifications.posted(), (std::vector{didUpdate, didUpdate}));
}

TEST_F(ResolveRenderOfferStoreTest, Decoding)
{
    // Holds the required members except updatedAt, so each case can append its own date after a
    // comma. With nothing appended, the text becomes the case without a date.
    const std::string required = R"("id":"offer-1","state":"pending","filePath":"\/media\/editor\/Renders\/Spot_v3.mov",
        "fileName":"Spot_v3.mov","fileSize":5368709120,"perfectMatch":false)";
    const auto file = [&](const std::string& members) { return "{" + required + members + "}"; };
    // The expected result of "fraction and offset": 11:15:30.5 at +01:00 is 10:15:30.5 UTC, which
    // is the time in minimalOffer plus 500 ms.
    auto precise = minimalOffer();
    precise.updatedAt += std::chrono::milliseconds(500);
    precise.targetVersion = 100;
    // Each case pairs a label and the file's text with the offer that load should give; a null
    // text stands for no file. Wrong types in optional members, such as a version of 2.5, reject
    // the whole offer, whereas null there only leaves the field empty.
    const std::vector<std::pair<Decoding, std::optional<ResolveRenderOffer>>> cases = {
        {{"no file", std::nullopt}, std::nullopt},
        {{"required only", file(R"(,"updatedAt":"2025-03-01T10:15:30Z")")}, minimalOffer()},
        {{"nulls and extras", file(R"(,"updatedAt":"2025-03-01T10:15:30Z","message":null,"targetVersion":null,
            "uploadProgress":null,"thumbnail":{"w":1})")}, minimalOffer()},
        {{"fraction and offset", file(R"(,"updatedAt":"2025-03-01T11:15:30.5+01:00","targetVersion":100)")}, precise},
        {{"unknown state", R"({"id":"offer-1","state":"queued","filePath":"/a","fileName":"a","fileSize":1,
            "perfectMatch":false,"updatedAt":"2025-03-01T10:15:30Z"})"}, std::nullopt},
        {{"no perfectMatch", R"({"id":"offer-1","state":"pending","filePath":"/a","fileName":"a","fileSize":1,
            "updatedAt":"2025-03-01T10:15:30Z"})"}, std::nullopt},
        {{"no updatedAt", file("")}, std::nullopt},
        {{"updatedAt not a date", file(R"(,"updatedAt":"1 March 2025")")}, std::nullopt},
        {{"size as text", R"({"id":"offer-1","state":"pending","filePath":"/a","fileName":"a","fileSize":"1",
            "perfectMatch":false,"updatedAt":"2025-03-01T10:15:30Z"})"}, std::nullopt},
        {{"fractional version", file(R"(,"updatedAt":"2025-03-01T10:15:30Z","targetVersion":2.5)")}, std::nullopt},
        {{"progress as text", file(R"(,"updatedAt":"2025-03-01T10:15:30Z","uploadProgress":"half")")}, std::nullopt},
        {{"not JSON", "offer-1"}, std::nullopt},
    };
    expectDecoding(ResolveRenderOfferStore::url(), cases, ResolveRenderOfferStore::load);
}

TEST_F(ResolveRenderOfferStoreTest, ClearingRemovesTheFileAndAnnounces)
{
    ResolveRenderOfferStore::write(minimalOffer());
    ASSERT_TRUE(Files::itemExists(ResolveRenderOfferStore::url()));
    // The first clearing removes a real file and the second finds none. Together with the initial
    // write that makes three posts.
    ResolveRenderOfferStore::write(std::nullopt);
    EXPECT_FALSE(Files::itemExists(ResolveRenderOfferStore::url()));
    EXPECT_EQ(ResolveRenderOfferStore::load(), std::nullopt);
    // Clearing when there is nothing to clear still announces.
    ResolveRenderOfferStore::write(std::nullopt);
    EXPECT_EQ(notifications.posted(), (std::vector{didUpdate, didUpdate, didUpdate}));
}

TEST_F(ResolveRenderOfferStoreTest, AnOfferThatCannotBeEncodedChangesNothing)
{
    // A good offer goes in first, so there is text to compare with afterwards. The single
    // notification expected at the end belongs to this write, which shows that the refused one
    // posted nothing.
    ResolveRenderOfferStore::write(minimalOffer());
    const std::string before = contentsOf(ResolveRenderOfferStore::url());
    auto broken = fullOffer();
    broken.uploadProgress = std::nan("");
    ResolveRenderOfferStore::write(broken);
    EXPECT_EQ(contentsOf(ResolveRenderOfferStore::url()), before);
    EXPECT_EQ(notifications.posted(), std::vector{didUpdate});
}

TEST_F(ResolveRenderOfferStoreTest, RequestsCarryTheIdAndLeaveTheFile)
{
    ResolveRenderOfferStore::write(fullOffer());
    const std::string before = contentsOf(ResolveRenderOfferStore::url());
    ResolveRenderOfferStore::requestUpload("offer-1");
    // The stored offer is "offer-1", yet this other id is passed on unchanged: a request is not
    // checked against the file.
    ResolveRenderOfferStore::requestDismiss("offer-2");
    EXPECT_EQ(contentsOf(ResolveRenderOfferStore::url()), before);
    EXPECT_EQ(notifications.posted(), (std::vector<Notifications::Notification>{
                                          didUpdate,
                                          {"com.stavra.orvo.resolve-render-offer.upload", "offer-1"},
                                          {"com.stavra.orvo.resolve-render-offer.dismiss", "offer-2"},
                                      }));
}

// The request as another process on the session bus sees it.
TEST(ResolveRenderOfferBus, UploadRequestSeenOnTheSessionBus)
{
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    // The monitor has to be attached before the request is sent, because a D-Bus signal is not
    // kept for listeners that arrive later.
    const auto monitor = bus.monitor("type='signal',interface='com.stavra.orvo.Notifications'");
    ASSERT_TRUE(monitor);
    ResolveRenderOfferStore::requestUpload("offer-7");
    const std::string header = "path=/com/stavra/orvo; interface=com.stavra.orvo.Notifications; member=Posted";
    // The signal carries two strings in this order: the notification's name, then the offer's id
    // as its object. The leading blanks belong to the monitor's printed form.
    EXPECT_EQ(PrivateSessionBus::nextArguments(*monitor, header, 2),
              (std::vector<std::string>{"   string \"com.stavra.orvo.resolve-render-offer.upload\"",
                                        "   string \"offer-7\""}));
}

} // namespace
