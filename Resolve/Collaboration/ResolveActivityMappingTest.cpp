/*
 * Exercises the matching of Resolve project and timeline names to workspace ids, and the greeting
 * text that rests on it. Each test turns a small JSON workspace into a tree through the two
 * helpers, calls the functions directly and compares results. Deliverable ids follow list
 * position, so an expected "d1" means the second item given. Many cases set two rules against each
 * other to pin down which one wins.
 */
#include "Resolve/Collaboration/ResolveActivityMapping.h"
#include "Resolve/Collaboration/ResolvePeerGreeting.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// The given projects sit under the second client, behind one with no projects, so lookups must get
// past an empty client and still name Acme.
ResolveWorkspaceTree tree(json projects)
{
    return ResolveWorkspaceTree::fromJson({{"workspace_id", "w"}, {"workspace_name", "Studio"}, {"databaseName", "db"},
                                           {"workspace_synced", true},
                                           {"clients", json::array({{{"id", "c0"}, {"name", "Empty"}, {"projects", json::array()}},
                                                                    {{"id", "c1"}, {"name", "Acme"}, {"projects", projects}}})}});
}

json deliverables(std::initializer_list<std::pair<const char*, const char*>> items)
{
    json list = json::array();
    int n = 0;
    for (const auto& [name, timeline] : items) {
        json d = {{"id", "d" + std::to_string(n++)}, {"name", name}};
        // A null timeline leaves the key out of the JSON altogether instead of storing an empty
        // name.
        if (timeline) d["resolve_timeline_name"] = timeline;
        list.push_back(d);
    }
    return list;
}

TEST(ResolveActivityMappingTest, KeysAndCloudFields)
{
    using namespace ResolveActivityMapping;
    EXPECT_EQ(unlinkedKey("Project A"), "resolve:Project A");
    EXPECT_EQ(cloudFields(unlinkedKey("Project A")), (std::map<std::string, std::string>{{"resolveProjectName", "Project A"}}));
    EXPECT_EQ(cloudFields("abc-123"), (std::map<std::string, std::string>{{"projectId", "abc-123"}}));
    // The prefix is matched with its case, so "Resolve:X" counts as a plain project id.
    EXPECT_EQ(cloudFields("Resolve:X"), (std::map<std::string, std::string>{{"projectId", "Resolve:X"}}));
}

TEST(ResolveActivityMappingTest, ProjectIds)
{
    using ResolveActivityMapping::projectId;
    // By name key, p1's own name equals p2's Resolve project name, which makes the two matching
    // rules compete.
    const auto t = tree(json::array({{{"id", "p1"}, {"name", "Client Spot"}},
                                     {{"id", "p2"}, {"name", "Other"}, {"resolve_project_name", "client spot"}}}));
    EXPECT_EQ(projectId("p1", "Other", t), "p1");
    // An id the tree lacks is dropped and the name decides; an empty id below behaves the same
    // way.
    EXPECT_EQ(projectId("gone", "Other", t), "p2");
    // Without a tree there is nothing to check the id against, so it is taken as given.
    EXPECT_EQ(projectId("gone", std::nullopt, std::nullopt), "gone");
    EXPECT_EQ(projectId("", "Other", t), "p2");
    // The Resolve project name wins over an earlier project's own name.
    EXPECT_EQ(projectId(std::nullopt, "  Client   Spot ", t), "p2");
    EXPECT_EQ(projectId(std::nullopt, " \n ", t), std::nullopt);
    EXPECT_EQ(projectId(std::nullopt, "Nothing", t), std::nullopt);
    EXPECT_EQ(projectId(std::nullopt, "Other", std::nullopt), std::nullopt);
    // Lower-casing has to reach past ASCII for this pair to match.
    EXPECT_EQ(projectId(std::nullopt, "ÉCOLE", tree(json::array({{{"id", "p"}, {"name", "école"}}}))), "p");
}

TEST(ResolveActivityMappingTest, DeliverableIds)
{
    using ResolveActivityMapping::deliverableId;
    const auto spot = tree(json::array({{{"id", "p"}, {"name", "P"}, {"deliverables", deliverables({{"Spot", nullptr}, {"Spot v2", nullptr}})}}}));
    // The en dash becomes "-", so "spot - v3" is "spot" followed by " - v". "Spots v3" and "Spot
    // Cutdown v2" fail because other text follows "spot". "Spot v2 v5" begins with both names, and
    // the longer one, d1, wins.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Spot \u2013 v3", "d0"},
        {"Spot v3", "d0"},
        {"Spots v3", std::nullopt},
        {"Spot v2 v5", "d1"},
        {"Spot Cutdown v2", std::nullopt},
        {"SPOT", "d0"},
        {"S/p:o*t", "d0"},
        {"  spot  ", "d0"},
        {"", std::nullopt},
    };
    for (const auto& [timeline, expected] : cases)
        EXPECT_EQ(deliverableId(std::string(timeline), "p", spot), expected) << timeline;
    EXPECT_EQ(deliverableId("Spot v3", "other", spot), std::nullopt);

    // Here d0's own name fits the timeline exactly, yet d1's linked timeline name takes
    // precedence.
    const auto linked = tree(json::array({{{"id", "p"}, {"name", "P"}, {"deliverables", deliverables({{"Spot v2", nullptr}, {"Else", "spot   v2"}})}}}));
    EXPECT_EQ(deliverableId("Spot v2", "p", linked), "d1");
    EXPECT_EQ(ResolveActivityMapping::timelineNameKey("A\\B/C:D*E?F\"G|H  I\u2212J"), "abcdefgh i-j");
}

TEST(ResolveActivityMappingTest, Greeting)
{
    using ResolvePeerGreeting::text;
    // Six names give four and "2 more". "Four" has five deliverables, but the unnamed one is not
    // counted, so no remainder is mentioned.
    const auto t = tree(json::array({{{"id", "p"}, {"name", "Spot"}, {"resolve_project_name", "Spot R"},
                                      {"deliverables", deliverables({{"A", nullptr}, {"B", nullptr}, {"C", nullptr}, {"D", nullptr}, {"E", nullptr}, {"F", nullptr}})}},
                                     {{"id", "q"}, {"name", "Four"}, {"deliverables", deliverables({{"A", nullptr}, {"", nullptr}, {"C", nullptr}, {"D", nullptr}, {"E", nullptr}})}},
                                     {{"id", "r"}, {"name", "None"}, {"deliverables", deliverables({{"", nullptr}})}}}));
    // The fallback name must not show up while a tree supplies the workspace name.
    EXPECT_EQ(text("Spot R", t, "Ignored"),
              "STAVRA joined. This project is connected to \u201CSpot\u201D (client Acme) in workspace \u201CStudio\u201D. "
              "deliverables: A, B, C, D and 2 more. I\u2019ll log every marker and timeline I write here.");
    EXPECT_NE(text("Four", t, std::nullopt).find(" deliverables: A, C, D, E. "), std::string::npos);
    EXPECT_NE(text("None", t, std::nullopt).find(" no deliverables yet. "), std::string::npos);
    EXPECT_EQ(text("Lost", t, std::nullopt),
              "STAVRA joined. \u201CLost\u201D isn\u2019t linked to a STAVRA project in workspace \u201CStudio\u201D, "
              "so no review comments will arrive here.");
    EXPECT_EQ(text("Lost", std::nullopt, std::nullopt),
              "STAVRA joined. Couldn\u2019t load this workspace yet, so I don\u2019t know which STAVRA project "
              "\u201CLost\u201D belongs to.");
    EXPECT_NE(text("Lost", std::nullopt, "Backup").find("load workspace \u201CBackup\u201D yet"), std::string::npos);
    EXPECT_EQ(ResolvePeerGreeting::stavraProjectId("Spot R", std::nullopt), std::nullopt);
}

} // namespace
