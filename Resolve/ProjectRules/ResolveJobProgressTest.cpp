/*
 * Pins the nine phase texts in both directions and the value equality of ResolveJobProgress, where
 * a change to a single field must make two values differ.
 */
#include "Resolve/ProjectRules/ResolveJobProgress.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

TEST(ResolveJobProgressTest, PhaseTextsAreExact)
{
    const char* texts[] = {"idle",     "preparing", "downloading", "building", "syncing",
                           "rendering", "uploading", "complete",    "failed"};
    std::unordered_set<ResolveJobPhase> phases;
    for (const char* text : texts) {
        const auto phase = resolveJobPhase(text);
        ASSERT_TRUE(phase) << text;
        EXPECT_EQ(rawValue(*phase), text);
        phases.insert(*phase);
    }
    // Nine distinct phases came back, so no two texts parse to the same one.
    EXPECT_EQ(phases.size(), 9u);
    EXPECT_EQ(resolveJobPhase("idle"), ResolveJobPhase::idle);
    // Wrong letter case, a blank at either end and an empty text are refused rather than repaired.
    for (const char* text : {"Idle", "FAILED", "failed ", " idle", ""}) EXPECT_FALSE(resolveJobPhase(text)) << text;
}

TEST(ResolveJobProgressTest, IdleAndEquality)
{
    EXPECT_EQ(ResolveJobProgress::idle, (ResolveJobProgress{ResolveJobPhase::idle, "", std::nullopt, std::nullopt, std::nullopt}));
    // A count of 0 is a known count and differs from an absent one.
    EXPECT_NE(ResolveJobProgress::idle, (ResolveJobProgress{ResolveJobPhase::idle, "", 0, std::nullopt, std::nullopt}));
    const ResolveJobProgress upload{ResolveJobPhase::uploading, "Uploading", 2, 5, 0.4};
    EXPECT_EQ(upload, (ResolveJobProgress{ResolveJobPhase::uploading, "Uploading", 2, 5, 0.4}));
    // From here each value differs from upload in one field: the progress, the phase, then one
    // letter of the message.
    EXPECT_NE(upload, (ResolveJobProgress{ResolveJobPhase::uploading, "Uploading", 2, 5, std::nullopt}));
    EXPECT_NE(upload, (ResolveJobProgress{ResolveJobPhase::rendering, "Uploading", 2, 5, 0.4}));
    EXPECT_NE(upload, (ResolveJobProgress{ResolveJobPhase::uploading, "uploading", 2, 5, 0.4}));
}

} // namespace
