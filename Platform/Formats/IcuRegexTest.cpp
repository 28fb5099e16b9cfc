/*
 * Tables of patterns and texts check compiling, searching, whole matches and groups, with
 * attention to where UTF-8 bytes, UTF-16 units and code points differ. The last test uses one
 * compiled pattern from several threads at once.
 */
#include "Platform/Formats/IcuRegex.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(IcuRegex, BadPatternGivesNothing)
{
    // Each pattern is broken in its own way: an open group, an open set, a reversed repeat range,
    // an unknown property and a repeat with nothing before it.
    for (const char* pattern : {"(", "[a-", "a{2,1}", "\\p{NoSuchProperty}", "*"})
        EXPECT_FALSE(IcuRegex::compile(pattern).has_value()) << pattern;
}

TEST(IcuRegex, SearchAndFullMatch)
{
    struct Case {
        const char* pattern;
        bool caseInsensitive;
        const char* text;
        bool search;
        bool fullMatch;
    };
    const std::vector<Case> cases = {
        {"CLIP", false, "a_clip_01", false, false},
        {"CLIP", true, "a_clip_01", true, false},
        {"clip_\\d+", false, "clip_01", true, true},
        {"clip_\\d+", false, "clip_01.mov", true, false},
        {"\\p{L}+", false, "\u00C9t\u00E9", true, true},
        {"\\p{L}+", false, "123", false, false},
        {"^\\p{L}+$", false, "caf\u00E9 1", false, false},
        {"\u00E9t\u00E9", true, "\u00C9T\u00C9", true, true},
        {"a.c", false, "a\U0001F600c", true, true}, // one code point, not two units
        {"x", false, "\xFFx", true, false},         // ill-formed input still searchable
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
        const auto regex = IcuRegex::compile(c.pattern, {.caseInsensitive = c.caseInsensitive});
        ASSERT_TRUE(regex.has_value());
        EXPECT_EQ(regex->search(c.text), c.search);
        EXPECT_EQ(regex->fullMatch(c.text), c.fullMatch);
    }
}

TEST(IcuRegex, FirstMatchGroups)
{
    const auto regex = IcuRegex::compile("(\\d{2}):(\\d{2})(x)?");
    ASSERT_TRUE(regex.has_value());
    // Only the first of the two times is returned, and the optional third group, which did not
    // match, is an empty string.
    EXPECT_EQ(regex->firstMatchGroups("at 12:34 and 56:78"), (std::vector<std::string>{"12:34", "12", "34", ""}));
    EXPECT_EQ(regex->firstMatchGroups("\u00E9 01:02x"), (std::vector<std::string>{"01:02x", "01", "02", "x"}));
    EXPECT_EQ(regex->firstMatchGroups("none"), std::nullopt);
}

TEST(IcuRegex, SharedAcrossThreads)
{
    const auto regex = IcuRegex::compile("^clip_(\\d+)\\.mov$");
    ASSERT_TRUE(regex.has_value());
    std::vector<std::thread> threads;
    // Each thread adds to its own element, so the regex is the only object they share while
    // matching.
    std::vector<int> matches(4);
    for (size_t t = 0; t < matches.size(); ++t) {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) matches[t] += regex->fullMatch("clip_" + std::to_string(i) + ".mov");
        });
    }
    for (auto& thread : threads) thread.join();
    for (int count : matches) EXPECT_EQ(count, 500);
}

} // namespace
