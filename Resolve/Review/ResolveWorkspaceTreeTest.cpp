/*
 * Checks the workspace tree and its records by reading hand-built JSON, then comparing fields,
 * written JSON, equality and hashes. A shared helper wraps one project in a complete tree, so a
 * case needs to spell out only the part it varies. The lenient readers are driven by tables of
 * input and expected result, and the deliverable context's string map is covered here as well.
 */
#include "Platform/Formats/JsonRead.h"
#include "Resolve/Review/ResolveDeliverableContext.h"
#include "Resolve/Review/ResolveWorkspaceTree.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

using nlohmann::json;

// Gives the smallest complete tree around one project. Lists are built with json::array because
// nlohmann may turn nested braces into an object when the inner lists look like key and value
// pairs.
json treeJson(json project)
{
    return {{"workspace_id", "w1"}, {"workspace_name", "Studio"}, {"databaseName", "db"}, {"workspace_synced", true},
            {"clients", json::array({{{"id", "c1"}, {"name", "Client"}, {"projects", json::array({project})}}})}};
}

TEST(ResolveWorkspaceTreeTest, ReadsAndWritesEveryRecordWithAbsentOptionalsLeftOut)
{
    json source = treeJson({{"id", "p1"}, {"name", "Spot"}, {"deliverables", json::array({{{"id", "d1"}, {"name", "Cut"}, {"latest_version_number", 3}, {"extra", 1}}})}});
    source["recentDeliverables"] = json::array({{{"id", "d1"}, {"name", "Cut"}, {"projectId", ""}}});
    source["updated_at"] = "2026-01-01";
    // A false value must survive the round trip: writing goes by whether the optional is set, not
    // by what it holds.
    source["include_archived"] = false;

    const auto tree = ResolveWorkspaceTree::fromJson(source);
    const json written = tree.toJson();
    json expected = source;
    // Apart from this member the written tree must equal its source, so a dropped, renamed or
    // added key fails the comparison.
    expected["clients"][0]["projects"][0]["deliverables"][0].erase("extra"); // unlisted members are not kept
    EXPECT_EQ(written, expected);
    // The source never sets unchanged, so it must be left out and not written as false or null.
    EXPECT_FALSE(written.contains("unchanged"));
    // The tree type defines no equality, so the second round trip is compared as JSON.
    EXPECT_EQ(ResolveWorkspaceTree::fromJson(written).toJson(), written);
}

TEST(ResolveWorkspaceTreeTest, MissingOrNullDeliverablesAndRecentList)
{
    const json missing = {{"id", "p1"}, {"name", "Spot"}};
    const json null = {{"id", "p1"}, {"name", "Spot"}, {"deliverables", nullptr}};
    for (const json& project : {missing, null}) {
        json source = treeJson(project);
        // Null stands for absent here, in contrast to the deliverables: the recent list stays
        // without a value and loses its key on writing.
        source["recentDeliverables"] = nullptr;
        const auto tree = ResolveWorkspaceTree::fromJson(source);
        EXPECT_TRUE(tree.clients[0].projects[0].deliverables.empty());
        // Missing and null deliverables both come back as an empty array, so this part of the
        // input is normalised and not reproduced.
        EXPECT_EQ(tree.toJson()["clients"][0]["projects"][0]["deliverables"], json::array());
        EXPECT_FALSE(tree.recentDeliverables.has_value());
        EXPECT_FALSE(tree.toJson().contains("recentDeliverables"));
    }
}

TEST(ResolveWorkspaceTreeTest, UnreadablePartsFailTheWholeTree)
{
    // Each bad tree differs from this shape in a single fault, so no other fault can account for
    // the exception.
    const json good = treeJson({{"id", "p1"}, {"name", "Spot"}});
    std::vector<json> bad;
    bad.push_back(good);
    // The copy just pushed is damaged in place, leaving good intact for the next case.
    bad.back().erase("clients");
    bad.push_back(good);
    bad.back()["clients"] = nullptr;
    // A wrong type in an optional member is an error, not an absence: status may be missing but
    // not a number.
    bad.push_back(treeJson({{"id", "p1"}, {"name", "Spot"}, {"status", 3}}));
    // The deliverable lacks its name, which must fail the tree from three lists down.
    bad.push_back(treeJson({{"id", "p1"}, {"name", "Spot"}, {"deliverables", json::array({{{"id", "d1"}}})}}));
    bad.push_back(good);
    bad.back()["workspace_synced"] = "yes";
    bad.push_back(good);
    bad.back()["recentDeliverables"] = json::array({42});
    // The faults lie at different depths, yet each must surface as the same exception type. The
    // JSON is printed to tell which case failed.
    for (const json& source : bad) EXPECT_THROW(ResolveWorkspaceTree::fromJson(source), JsonRead::TypeMismatch) << source;
}

TEST(ResolveWorkspaceTreeTest, LenientSortKeysAndVersionNumbers)
{
    // One input value with the text a project and a deliverable must each make of it; nullopt
    // means no sort key.
    struct Case {
        json value;
        std::optional<std::string> project;
        std::optional<std::string> deliverable;
    };
    // The columns part where the two rules differ. 1e16 fits 64 bits, so the deliverable gives
    // plain digits, while 1e30 does not and becomes "1e+30"; the project writes both in full with
    // ".0". Negative zero keeps its sign only in the project. Fractions agree in both columns.
    const Case sortKeys[] = {
        {12, "12.0", "12"},
        {12.0, "12.0", "12"},
        {12.5, "12.5", "12.5"},
        {-3, "-3.0", "-3"},
        {1e30, "1000000000000000000000000000000.0", "1e+30"},
        {100000, "100000.0", "100000"},
        {1700000000, "1700000000.0", "1700000000"},
        {1702800123, "1702800123.0", "1702800123"},
        {1e16, "10000000000000000.0", "10000000000000000"},
        {-0.0, "-0.0", "0"},
        {0.0001, "0.0001", "0.0001"},
        {-0.0001, "-0.0001", "-0.0001"},
        {0.00001, "1e-05", "1e-05"},
        {1702800123.25, "1702800123.25", "1702800123.25"},
        {1e20 + 0.0, "100000000000000000000.0", "1e+20"},
        {"b7", "b7", "b7"},
        {"", "", ""},
        {true, std::nullopt, std::nullopt},
        {json::array(), std::nullopt, std::nullopt},
        {json::object(), std::nullopt, std::nullopt},
        {nullptr, std::nullopt, std::nullopt},
    };
    for (const Case& c : sortKeys) {
        const json project = {{"id", "p"}, {"name", "n"}, {"activity_sort", c.value}};
        const json deliverable = {{"id", "d"}, {"name", "n"}, {"activity_sort", c.value}};
        const auto p = ResolveTreeProject::fromJson(project);
        const auto d = ResolveTreeDeliverable::fromJson(deliverable);
        EXPECT_EQ(p.activity_sort, c.project) << c.value;
        EXPECT_EQ(d.activity_sort, c.deliverable) << c.value;
        // Each row expects either both texts or neither, so checking the project's is enough
        // before dereferencing the deliverable's.
        if (c.project) {
            // The key is written as a string even when it was read from a number.
            EXPECT_EQ(p.toJson()["activity_sort"], *c.project);
            EXPECT_EQ(d.toJson()["activity_sort"], *c.deliverable);
        }
    }

    // Strings must be an optional sign and digits and nothing more, so " 7" and "7.0" give
    // nothing, while the number 7.9 is truncated to 7. The twenty nines exceed the 64-bit range
    // and give nothing instead of a clamped value.
    const std::pair<json, std::optional<int64_t>> versions[] = {
        {"7", 7}, {"+7", 7}, {"-7", -7}, {"007", 7}, {" 7", std::nullopt}, {"7.0", std::nullopt},
        {"seven", std::nullopt}, {"", std::nullopt}, {"+-7", std::nullopt}, {"99999999999999999999", std::nullopt},
        {7.9, 7}, {-7.9, -7}, {7, 7}, {true, std::nullopt}, {nullptr, std::nullopt}, {1e30, std::nullopt},
    };
    for (const auto& [value, expected] : versions) {
        const auto d = ResolveTreeDeliverable::fromJson({{"id", "d"}, {"name", "n"}, {"latest_version_number", value}});
        EXPECT_EQ(d.latest_version_number, expected) << value;
        // Without a value the key is not written, so there is nothing to compare.
        if (expected) {
            EXPECT_EQ(d.toJson()["latest_version_number"], *expected);
        }
    }
}

TEST(ResolveWorkspaceTreeTest, DerivedProperties)
{
    // Sets the two fields directly, so the fallback order is tested apart from the JSON readers.
    const auto version = [](std::optional<int64_t> latest, std::optional<int64_t> current) {
        ResolveTreeDeliverable d;
        d.latest_version_number = latest;
        d.current_version = current;
        return d.versionNumber();
    };
    EXPECT_EQ(version(3, 5), 3);
    EXPECT_EQ(version(std::nullopt, 5), 5);
    EXPECT_EQ(version(std::nullopt, std::nullopt), 1);
    // Zero is a present value and must not fall back to 5.
    EXPECT_EQ(version(0, 5), 0);

    // Case is ignored but nothing is trimmed, so the trailing space in "archived " makes it
    // another status.
    const std::pair<std::optional<std::string>, bool> statuses[] = {
        {"archived", true}, {"Archived", true}, {"ARCHIVED", true}, {std::nullopt, false},
        {"active", false}, {"archive", false}, {"archived ", false},
    };
    for (const auto& [status, archived] : statuses) {
        ResolveTreeProject p;
        p.status = status;
        EXPECT_EQ(p.isArchived(), archived) << status.value_or("(absent)");
    }
}

TEST(ResolveWorkspaceTreeTest, StringMapOfTheContext)
{
    // Null entries are dropped from the map, and an object with nothing else gives an empty map.
    // One entry of another type, such as the number 1, discards the whole map, and a value that is
    // not an object gives none; neither throws.
    const std::pair<json, std::optional<std::map<std::string, std::string>>> maps[] = {
        {{{"a", "x"}, {"b", nullptr}}, std::map<std::string, std::string>{{"a", "x"}}},
        {json::object(), std::map<std::string, std::string>{}},
        {{{"b", nullptr}}, std::map<std::string, std::string>{}},
        {{{"a", "x"}, {"n", 1}}, std::nullopt},
        {"a", std::nullopt},
        {json::array(), std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& [value, expected] : maps) {
        const auto context = ResolveDeliverableContext::fromJson({{"stavraIds", value}, {"frame_rate", 25}});
        EXPECT_EQ(context.stavraIds, expected) << value;
    }
    const auto empty = ResolveDeliverableContext::fromJson({{"stavraIds", json::object()}});
    // An empty map counts as present and is written, while the context's other members, being
    // absent, add no keys.
    EXPECT_EQ(empty.toJson(), json({{"stavraIds", json::object()}}));
    // Stricter than a deliverable's version numbers: 7.5 throws here instead of being truncated,
    // though 7.0 is accepted as the whole number 7.
    EXPECT_THROW(ResolveDeliverableContext::fromJson({{"current_version", 7.5}}), JsonRead::TypeMismatch);
    EXPECT_EQ(ResolveDeliverableContext::fromJson({{"current_version", 7.0}}).current_version, 7);
}

TEST(ResolveWorkspaceTreeTest, EqualityAndHashCoverEveryField)
{
    const json client = {{"id", "c"}, {"name", "n"}, {"projects", json::array({{{"id", "p"}, {"name", "n"}, {"thumbnail", "a"}}})}};
    json other = client;
    // The only difference sits in a nested project, so the clients differ only if equality reaches
    // down into the lists.
    other["projects"][0]["thumbnail"] = "b";
    const auto a = ResolveTreeClient::fromJson(client);
    const auto b = ResolveTreeClient::fromJson(other);
    EXPECT_EQ(a, ResolveTreeClient::fromJson(client));
    EXPECT_NE(a, b);
    EXPECT_EQ(std::hash<ResolveTreeClient>{}(a), std::hash<ResolveTreeClient>{}(ResolveTreeClient::fromJson(client)));
    // The third record equals the first and must be recognised through hash and equality together,
    // leaving two.
    std::unordered_set<ResolveTreeClient> set{a, b, ResolveTreeClient::fromJson(client)};
    EXPECT_EQ(set.size(), 2u);

    const auto absent = ResolveRecentDeliverable::fromJson({{"id", "d"}, {"name", "n"}});
    const auto empty = ResolveRecentDeliverable::fromJson({{"id", "d"}, {"name", "n"}, {"projectId", ""}});
    EXPECT_NE(absent, empty);
    // Unequal records may share a hash in general; this asks that the presence of an optional is
    // itself hashed.
    EXPECT_NE(std::hash<ResolveRecentDeliverable>{}(absent), std::hash<ResolveRecentDeliverable>{}(empty));
}

// Names from the review service need not be UTF-8: a record holding such a name hashes
// like any other, and equal records hash equal.
TEST(ResolveWorkspaceTreeTest, HashesNeverThrowOnNamesThatAreNotUTF8)
{
    ResolveTreeDeliverable deliverable = ResolveTreeDeliverable::fromJson({{"id", "d"}, {"name", "n"}});
    // A lone 0xE9 byte is an incomplete UTF-8 sequence. nlohmann's dump throws on such text by
    // default, so a hash made from dumped JSON would fail here.
    deliverable.name = "Caf\xE9";
    ResolveTreeProject project = ResolveTreeProject::fromJson({{"id", "p"}, {"name", "n"}});
    // Records are copied by value, so the name has to be set before the deliverable goes into the
    // project, and the project into the client.
    project.deliverables = {deliverable};
    ResolveTreeClient client = ResolveTreeClient::fromJson({{"id", "c"}, {"name", "n"}, {"projects", json::array()}});
    client.projects = {project};
    ResolveRecentDeliverable recent = ResolveRecentDeliverable::fromJson({{"id", "d"}, {"name", "n"}});
    recent.clientName = "\xFF";

    // The parameter is a const reference, and std::hash is specialised for the plain type, hence
    // the decay. ASSERT_NO_THROW may be used because the lambda returns nothing.
    const auto expectHashes = [](const auto& record) {
        using Record = std::decay_t<decltype(record)>;
        size_t first = 0;
        ASSERT_NO_THROW(first = std::hash<Record>{}(record));
        // A separate copy shows that the hash depends on the contents and not on the object's
        // address.
        const Record copy = record;
        EXPECT_EQ(std::hash<Record>{}(copy), first);
    };
    expectHashes(deliverable);
    expectHashes(project);
    expectHashes(client);
    expectHashes(recent);
    ResolveTreeClient renamed = client;
    // The names differ in one invalid byte. A hash that replaced such bytes with a common
    // substitute would no longer tell the two clients apart.
    renamed.projects[0].deliverables[0].name = "Caf\xE8";
    EXPECT_NE(std::hash<ResolveTreeClient>{}(renamed), std::hash<ResolveTreeClient>{}(client));
}

} // namespace
