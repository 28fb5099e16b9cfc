/*
 * Checks the JSON form of a timeline plan in both directions: what an empty object gives, that a
 * full plan survives a round trip, and which input is tolerated or refused. Asset and placement
 * conversions are exercised through the plan that contains them. The tests share one minimal valid
 * placement, which they use as it is or break one member at a time.
 */
#include "Platform/Formats/JsonRead.h"
#include "Resolve/ProjectRules/ResolveAttachmentTimelinePlan.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Holds just the five required members, so erasing any one of them must make the plan unreadable.
// recordSeconds is deliberately an integer, to cover its conversion to double.
json placement()
{
    return {{"commentId", "c1"}, {"assetId", "a1"}, {"recordSeconds", 12}, {"inSeconds", 0.5}, {"outSeconds", 3.25}};
}

TEST(ResolveAttachmentTimelinePlanTest, EmptyObjectReadsAsEmptyPlanAndWritesOnlyTheLists)
{
    const auto plan = ResolveAttachmentTimelinePlan::fromJson(json::object());
    // Each operand tests whether the optional is set, not its value, so a versionFound of false
    // would fail here too.
    EXPECT_FALSE(plan.workspaceId || plan.databaseName || plan.fallbackFolderName || plan.clientName
                 || plan.projectName || plan.stavraIds || plan.deliverableName || plan.frame_rate
                 || plan.version_number || plan.resolve_edit_version || plan.timelineName || plan.versionFound);
    EXPECT_TRUE(plan.assets.empty());
    EXPECT_TRUE(plan.placements.empty());
    EXPECT_EQ(plan.toJson(), json({{"assets", json::array()}, {"placements", json::array()}}));
}

TEST(ResolveAttachmentTimelinePlanTest, EveryFieldRoundTrips)
{
    // Sets every member of the plan, its asset and its placement. A field added to the structs
    // belongs here as well, or a conversion that forgets it goes unnoticed.
    const json source = {
        {"workspaceId", "w1"}, {"databaseName", "db"}, {"fallbackFolderName", "Folder"}, {"clientName", "Client"},
        {"projectName", "Spot"}, {"stavraIds", {{"deliverable", "d1"}}}, {"deliverableName", "Cut"},
        {"frame_rate", 23.976}, {"version_number", 3}, {"resolve_edit_version", 4}, {"timelineName", "Cut — v4"},
        {"versionFound", true},
        {"assets", json::array({{{"assetId", "a1"}, {"fileName", "a.png"}, {"type", "image"}, {"localPath", "/tmp/a.png"},
                                 {"original_file_path", "/orig/a.png"}}})},
        {"placements", json::array({{{"commentId", "c1"}, {"assetId", "a1"}, {"fileName", "a.png"}, {"type", "image"},
                                     {"recordSeconds", 1.5}, {"inSeconds", 0.0}, {"outSeconds", 2.0}}})},
    };
    const auto plan = ResolveAttachmentTimelinePlan::fromJson(source);
    // JSON objects compare by content, so the order in which toJson adds members does not matter.
    EXPECT_EQ(plan.toJson(), source);
    EXPECT_EQ(plan.assets.at(0).id(), "a1");
}

TEST(ResolveAttachmentTimelinePlanTest, ListsAndNumbers)
{
    const json missing = json::object();
    const json null = {{"assets", nullptr}, {"placements", nullptr}};
    for (const json& source : {missing, null}) {
        const auto plan = ResolveAttachmentTimelinePlan::fromJson(source);
        EXPECT_TRUE(plan.assets.empty() && plan.placements.empty()) << source;
    }

    // An integer record position reads as a double; an asset the plan does not list is fine.
    const auto plan = ResolveAttachmentTimelinePlan::fromJson({{"placements", json::array({placement()})}});
    ASSERT_EQ(plan.placements.size(), 1u);
    EXPECT_DOUBLE_EQ(plan.placements[0].recordSeconds, 12.0);
    EXPECT_DOUBLE_EQ(plan.placements[0].outSeconds, 3.25);
    EXPECT_TRUE(plan.assets.empty());
}

TEST(ResolveAttachmentTimelinePlanTest, VersionFoundAbsentAndFalseDiffer)
{
    // The same plan is written before and after setting false, so only the presence of the value
    // can explain the difference.
    auto plan = ResolveAttachmentTimelinePlan::fromJson(json::object());
    EXPECT_FALSE(plan.toJson().contains("versionFound"));
    plan.versionFound = false;
    EXPECT_EQ(plan.toJson()["versionFound"], json(false));
    EXPECT_EQ(ResolveAttachmentTimelinePlan::fromJson(plan.toJson()).versionFound, std::optional<bool>(false));
}

TEST(ResolveAttachmentTimelinePlanTest, BadStavraIdsReadAsAbsent)
{
    // A text, an object with a number as value and an array: none is a map of texts, yet the plan
    // must still be read.
    for (const json& ids : {json("d1"), json({{"a", 1}}), json::array()}) {
        const auto plan = ResolveAttachmentTimelinePlan::fromJson({{"stavraIds", ids}});
        EXPECT_FALSE(plan.stavraIds) << ids;
    }
    // A null value drops only its own entry: a stays, b goes. The number in the earlier case costs
    // the whole map.
    const auto plan = ResolveAttachmentTimelinePlan::fromJson({{"stavraIds", {{"a", "1"}, {"b", nullptr}}}});
    EXPECT_EQ(plan.stavraIds, (std::map<std::string, std::string>{{"a", "1"}}));
}

TEST(ResolveAttachmentTimelinePlanTest, UnreadableMembersFailTheWholePlan)
{
    // Each entry has a single defect, so a reader that tolerates one of them fails on exactly that
    // source.
    std::vector<json> bad;
    bad.push_back({{"assets", json::object()}});
    bad.push_back({{"placements", json::object()}});
    bad.push_back({{"assets", json::array({{{"fileName", "a.png"}}})}});
    bad.push_back({{"assets", json::array({{{"assetId", 7}}})}});
    // Each required key is tried both erased and null, ten cases in all: for a required member,
    // null is no better than missing.
    for (const char* key : {"commentId", "assetId", "recordSeconds", "inSeconds", "outSeconds"}) {
        json missing = placement();
        missing.erase(key);
        bad.push_back({{"placements", json::array({missing})}});
        json null = placement();
        null[key] = nullptr;
        bad.push_back({{"placements", json::array({null})}});
    }
    // Numbers are not parsed from text: "12" is refused although 12 is accepted.
    json stringTime = placement();
    stringTime["recordSeconds"] = "12";
    bad.push_back({{"placements", json::array({stringTime})}});
    // An optional member may be absent but not of the wrong type; the value here is the number 3,
    // whatever the variable's name suggests.
    json stringFileName = placement();
    stringFileName["fileName"] = 3;
    bad.push_back({{"placements", json::array({stringFileName})}});
    bad.push_back({{"frame_rate", "25"}});
    // An integer member refuses a fraction instead of rounding 3.5.
    bad.push_back({{"version_number", 3.5}});
    bad.push_back({{"versionFound", "yes"}});
    bad.push_back({{"timelineName", 1}});
    // Here the source itself is not an object, so reading fails before any member is looked up.
    bad.push_back(json::array());
    for (const json& source : bad) {
        EXPECT_THROW(ResolveAttachmentTimelinePlan::fromJson(source), JsonRead::TypeMismatch) << source;
    }
}

} // namespace
