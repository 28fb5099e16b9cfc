/*
 * Checks how originals are judged and proxy files picked out, without touching a real file: clips
 * carry their own flags, and the path test is a lambda that records what it was asked. Which paths
 * were asked about is checked along with the answer, as the search must stop at the first missing
 * one.
 */
#include "Resolve/ProjectRules/ResolveOriginalsAccess.h"

#include <gtest/gtest.h>

namespace {

using namespace ResolveOriginalsAccess;

TEST(ResolveOriginalsAccessTest, DecisionFromClips)
{
    struct Case {
        const char* name;
        std::vector<Clip> clips;
        Decision expected;
    };
    // The rows that give unknown hold nothing that counts, even where a file is missing. In the
    // others one missing video outweighs those present, and missing audio is ignored.
    const Case cases[] = {
        {"no clips", {}, Decision::unknown},
        {"only audio", {{"/a.wav", false, "audio"}, {"/b.wav", true, "Audio"}}, Decision::unknown},
        {"video with blank paths", {{"", false, "video"}, {" \n\t", false, "video"}}, Decision::unknown},
        {"kind with a trailing space is not video", {{"/a.mov", false, "video "}}, Decision::unknown},
        {"Video and VIDEO count", {{"/a.mov", true, "Video"}, {"/b.mov", false, "VIDEO"}}, Decision::originalsMissing},
        {"second of three missing",
         {{"/a.mov", true, "video"}, {"/b.mov", false, "video"}, {"/c.mov", true, "video"}},
         Decision::originalsMissing},
        {"all present",
         {{"/a.mov", true, "video"}, {"/b.mov", true, "video"}, {"/c.mov", true, "video"}},
         Decision::originalsAccessible},
        {"missing audio does not count", {{"/a.mov", true, "video"}, {"/a.wav", false, "audio"}},
         Decision::originalsAccessible},
    };
    for (const Case& c : cases) EXPECT_EQ(decision(c.clips), c.expected) << c.name;
}

TEST(ResolveOriginalsAccessTest, DecisionFromPathsTestsTrimmedPathsUntilOneIsMissing)
{
    std::vector<std::string> asked;
    // Builds a path test with a fixed answer that logs each path in asked. The log is held by
    // reference, so it is cleared between calls to cover a single one.
    const auto record = [&asked](bool answer) {
        return [&asked, answer](const std::string& path) {
            asked.push_back(path);
            return answer;
        };
    };
    EXPECT_EQ(decision({"", " ", "/a.mov"}, record(true)), Decision::originalsAccessible);
    EXPECT_EQ(asked, std::vector<std::string>{"/a.mov"});

    asked.clear();
    EXPECT_EQ(decision({"", " \n"}, record(true)), Decision::unknown);
    EXPECT_TRUE(asked.empty());

    asked.clear();
    EXPECT_EQ(decision({" /a.mov\n", "/b.mov", "/c.mov"}, record(false)), Decision::originalsMissing);
    // With every file reported missing, the first answer settles it: /b.mov and /c.mov aren't
    // asked about, and the path arrives trimmed.
    EXPECT_EQ(asked, std::vector<std::string>{"/a.mov"});
}

TEST(ResolveOriginalsAccessTest, CombinedAndProxyPrompt)
{
    EXPECT_EQ(combined(Decision::unknown, Decision::originalsMissing), Decision::originalsMissing);
    // A known first answer stands against a contrary second one, in both directions.
    EXPECT_EQ(combined(Decision::originalsAccessible, Decision::originalsMissing), Decision::originalsAccessible);
    EXPECT_EQ(combined(Decision::originalsMissing, Decision::originalsAccessible), Decision::originalsMissing);
    EXPECT_EQ(combined(Decision::unknown, Decision::unknown), Decision::unknown);

    // With no remote proxies, or none missing here, there is no prompt whatever the originals;
    // with both, only reachable originals prevent it.
    for (const Decision originals : {Decision::unknown, Decision::originalsMissing, Decision::originalsAccessible}) {
        EXPECT_FALSE(shouldPromptForProxies(3, 0, originals));
        EXPECT_FALSE(shouldPromptForProxies(0, 2, originals));
        EXPECT_EQ(shouldPromptForProxies(3, 2, originals), originals != Decision::originalsAccessible);
    }
}

TEST(ResolveOriginalsAccessTest, FingerprintsAndProxyNames)
{
    EXPECT_EQ(packFingerprint({"b", "a", "c"}), "a|b|c");
    EXPECT_EQ(packFingerprint({"c", "a", "b"}), packFingerprint({"a", "b", "c"}));
    EXPECT_EQ(packFingerprint({"only"}), "only");
    EXPECT_EQ(packFingerprint({}), "");

    for (const char* name : {"CLIP.MOV", "a.mxf", "b.mp4", "/x/y.v2.Mov"}) EXPECT_TRUE(isProxyMediaName(name)) << name;
    // A bare "mov" has no dot, "a.mov.json" ends in another extension, and the dot in
    // "dir.mov/file" belongs to the folder.
    for (const char* name : {"Proxies.JSON", "proxies.json", "a.mkv", "mov", "a.mov.json", "dir.mov/file", ""})
        EXPECT_FALSE(isProxyMediaName(name)) << name;
}

} // namespace
