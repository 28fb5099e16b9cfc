/*
 * Checks the naming and path rules mostly with tables of inputs and expected results, grouped by
 * cleaning, timelines, renders, composed letters, folders and proxies. Two further tests cover
 * what tables can't: that very long paths are handled within a deadline, and that random text
 * still gives valid names and contained paths. Tests that need a home folder or links work in a
 * temporary directory, reached through environment variables or direct paths. The proxy calls
 * build on one set of used names, so their order is part of what they check.
 */
#include "Resolve/ProjectRules/ResolvePaths.h"

#include "Platform/Files/Paths.h"
#include "Platform/Formats/Text.h"
#include "TestSupport/Eventually.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace ResolvePaths;

TEST(ResolvePathsTest, Cleaning)
{
    // The case with NUL gives its length, since a plain literal would end at the first NUL. Its
    // literal is split before "c" because "\x01c" would be read as one longer hex escape. ". x ."
    // keeps its inner spaces: white space is trimmed first and dots after it.
    const std::pair<std::string, std::string> fileNames[] = {
        {"  a/b:c  ", "abc"},
        {"..report..", "report"},
        {". x .", " x "},
        {"///", "Fallback"},
        {std::string("a\0b\x01" "c", 5), "abc"},
        {"..", "Fallback"},
        {"tab\tand\nline", "tab and line"},
    };
    for (const auto& [name, expected] : fileNames) EXPECT_EQ(sanitizeResolveFileName(name, "Fallback"), expected) << name;
    // Without an extension the whole limit of 200 goes to the stem. In the next case ".mov" takes
    // four of the 200, which leaves 196.
    EXPECT_EQ(sanitizeResolveFileName(std::string(300, 'x'), "f"), std::string(200, 'x'));
    EXPECT_EQ(sanitizeResolveFileName(std::string(300, 'x') + ".mov", "f"), std::string(196, 'x') + ".mov");
    // 200 four-byte characters are too many bytes; the cut keeps the extension.
    std::string emoji;
    for (int i = 0; i < 250; ++i) emoji += "\U0001F3AC";
    const std::string capped = sanitizeResolveFileName(emoji + ".mov", "f");
    // The stem may use 251 bytes beside ".mov", so 62 characters fit and the name has 252 bytes; a
    // 63rd would make it 256. The check below shows that the cut did not split a character.
    EXPECT_LE(capped.size(), 255u);
    EXPECT_TRUE(capped.ends_with("\U0001F3AC.mov"));

    // Shows the difference from file names: characters are replaced one for one instead of
    // removed, so DEL leaves a dash and ">%" leaves two. Names of dots alone must not survive,
    // since "." and ".." would mean folders.
    const std::pair<std::string, std::string> segments[] = {
        {"A/B  C", "A-B C"}, {"", "Untitled"}, {"   ", "Untitled"}, {".", "Untitled"}, {"...", "Untitled"},
        {"..", "Untitled"}, {std::string("a\0b", 3), "a-b"}, {"x\x7f", "x-"}, {"<a>%b", "-a--b"},
    };
    for (const auto& [segment, expected] : segments) EXPECT_EQ(sanitizePathSegment(segment), expected) << segment;
    // 130 characters against a limit of 120, counted as characters rather than bytes.
    EXPECT_EQ(Text::graphemeCount(sanitizePathSegment(std::string(130, 's'))), 120u);
}

TEST(ResolvePathsTest, TimelineNames)
{
    EXPECT_EQ(deliverableTimelineName("Spot", 1), "Spot");
    EXPECT_EQ(deliverableTimelineName("Spot", 2), "Spot \u2014 v2");
    // An empty deliverable name takes the fallback "Render" before the version is added.
    EXPECT_EQ(deliverableTimelineName("", 3), "Render \u2014 v3");
    EXPECT_EQ(deliverableTimelineAliases("Spot", 1),
              (std::vector<std::string>{"Spot", "Spot \u2014 v1", "Spot - v1", "Spot v1"}));
    // The order is checked along with the content: newest version first, and within a version the
    // generated name before the other spellings. The bare name appears among those of version 1.
    EXPECT_EQ(previousDeliverableTimelineNames("Spot", 3),
              (std::vector<std::string>{"Spot \u2014 v2", "Spot - v2", "Spot v2", "Spot", "Spot \u2014 v1", "Spot - v1", "Spot v1"}));
    EXPECT_TRUE(previousDeliverableTimelineNames("Spot", 1).empty());
    EXPECT_EQ(previousDeliverableTimelineName("Spot", 3), "Spot \u2014 v2");
    const auto many = previousDeliverableTimelineNames("Spot", INT64_MAX);
    // The largest possible version must neither overflow nor loop for ever. The 1,000 newest
    // versions give three names each and version 1 gives four, 3,004 in all, with the last
    // spelling of version 1 at the end.
    EXPECT_EQ(many.size(), 1000u * 3 + 4);
    EXPECT_EQ(many.back(), "Spot v1");

    EXPECT_TRUE(timelineBelongsToDeliverable(" spot ", "Spot"));
    EXPECT_TRUE(timelineBelongsToDeliverable("SPOT - V4", "Spot"));
    // Documents that the match is by prefix: the text after " v" need not be a number. "Spotlight"
    // fails because each version mark begins with a space.
    EXPECT_TRUE(timelineBelongsToDeliverable("Spot vacation", "Spot"));
    EXPECT_FALSE(timelineBelongsToDeliverable("Spotlight", "Spot"));
    EXPECT_FALSE(timelineBelongsToDeliverable("  ", "Spot"));

    // The five cases walk through the branches: nothing stored with and without an actual name, a
    // stored name of its own, a stored name equal to the deliverable's with a different actual
    // one, and all three equal.
    EXPECT_EQ(preferLocalTimelineName(std::nullopt, " Mine ", "Spot"), "Mine");
    EXPECT_EQ(preferLocalTimelineName(std::nullopt, std::nullopt, "Spot"), "Spot");
    EXPECT_EQ(preferLocalTimelineName("Kept", "Mine", "Spot"), "Kept");
    EXPECT_EQ(preferLocalTimelineName("Spot", "Mine", "Spot"), "Mine");
    EXPECT_EQ(preferLocalTimelineName("Spot", "Spot", "Spot"), "Spot");

    // Covers both sides of each limit: zero and below give 1, 99 still moves up to 100, and from
    // 100 on the number stays.
    const std::pair<int64_t, int64_t> versions[] = {{-3, 1}, {0, 1}, {1, 2}, {99, 100}, {100, 100}, {250, 250}};
    for (const auto& [in, out] : versions) EXPECT_EQ(resolveEditVersion(in, true), out);
}

TEST(ResolvePathsTest, RenderNames)
{
    EXPECT_EQ(buildRenderOutputName("Spot", 100), "Spot FINAL");
    EXPECT_EQ(buildRenderOutputName("Spot", 7), "Spot V7");
    // An en dash counts as a space, and version 100 reads as FINAL. An underscore is no separator,
    // zero is no version, and "vx" has no number, so these give no label.
    const std::pair<std::string, std::optional<std::string>> labels[] = {
        {"Spot.mov", "V1"}, {"Spot \u2013 v3.mov", "V3"}, {"SPOT FINAL.mxf", "FINAL"}, {"Spot v100.mov", "FINAL"},
        {"Spot_v3.mov", std::nullopt}, {"Spot v0.mov", std::nullopt}, {"Spot vx.mov", std::nullopt},
        {"Other.mov", std::nullopt},
    };
    for (const auto& [file, label] : labels) EXPECT_EQ(renderVersionLabel(file, "Spot"), label) << file;
    // A dot in the deliverable's name is not an extension.
    EXPECT_EQ(renderVersionLabel("Spot 1.5 V2.mov", "Spot 1.5"), "V2");
    EXPECT_EQ(renderVersionLabel("Spot 1.5.mov", "Spot 1.5"), "V1");
    // If ".5" were cut off as an extension, the deliverable would be read as "Spot 1" and this
    // file would wrongly be given V2.
    EXPECT_EQ(renderVersionLabel("Spot 1 V2.mov", "Spot 1.5"), std::nullopt);
    EXPECT_EQ(renderVersionLabel("Spot 1.5", "Spot 1.5"), "V1");
    EXPECT_EQ(renderVersionLabel("Spot V3.mov", "Spot.mov"), "V3");
    // A dot followed by letters is part of the deliverable's name too, unless the name is
    // a video file's ("Spot.mov").
    struct Dotted {
        std::string file;
        std::string deliverable;
        std::optional<std::string> label;
    };
    // Pairs each dotted name with files that carry it whole and, for several, with one that
    // carries only the part before the dot, which must give no label. The last two show that a
    // video extension on the deliverable is dropped whatever its case, and need not equal the
    // file's own.
    const Dotted dotted[] = {
        {"Dr.Who V2.mov", "Dr.Who", "V2"},       {"Dr.Who.mov", "Dr.Who", "V1"},
        {"Dr.Who FINAL.mxf", "Dr.Who", "FINAL"}, {"Dr V2.mov", "Dr.Who", std::nullopt},
        {"St.Louis V3.mov", "St.Louis", "V3"},   {"St.Louis.mp4", "St.Louis", "V1"},
        {"Acme.com V2.mov", "Acme.com", "V2"},   {"Acme.com.mov", "Acme.com", "V1"},
        {"Acme V2.mov", "Acme.com", std::nullopt}, {"Ep.1a V4.mov", "Ep.1a", "V4"},
        {"Ep.1a.mov", "Ep.1a", "V1"},            {"Ep V4.mov", "Ep.1a", std::nullopt},
        {"Spot V3.mp4", "Spot.MP4", "V3"},       {"Spot.mxf", "Spot.mov", "V1"},
    };
    for (const auto& c : dotted)
        EXPECT_EQ(renderVersionLabel(c.file, c.deliverable), c.label) << c.file << " / " << c.deliverable;
    struct Match {
        std::string fileName;
        std::optional<std::string> expected;
        bool matches;
    };
    // The expected names come from buildRenderOutputName where a version is involved, so writing
    // and recognizing are tested against each other. An absent or empty expectation must not match
    // even a plausible file.
    const Match matches[] = {
        {"Spot 1.5 V2.mov", buildRenderOutputName("Spot 1.5", 2), true},
        {"Spot 1 V2.mov", buildRenderOutputName("Spot 1.5", 2), false},
        {"Spot.mov", "", false},
        {"Spot.mov", std::nullopt, false},
        // Identical names match, with or without a real extension.
        {"Spot V3.mov", "Spot V3.mov", true},
        {"Spot 1.5", "Spot 1.5", true},
        {"Spot V3.mxf", "Spot V3.mov", true},
        {"Spot V3.mov", "Spot V3", true},
        {"Spot 1.5.mov", "Spot 1.5", true},
        {"Spot 1.mov", "Spot 1.5", false},
    };
    for (const auto& c : matches)
        EXPECT_EQ(matchesRenderOutputName(c.fileName, c.expected), c.matches) << c.fileName << " / " << c.expected.value_or("none");
    EXPECT_TRUE(looksLikeVersionedRender("Spot FINAL.mov", "Spot"));
    // Both kinds of dash become spaces, and the extension is recognized in capitals.
    EXPECT_EQ(normalizeRenderStem("Spot\u2014Final-Cut.MOV"), "spot final cut");
}

// A name typed on one system and read back from another may come composed or
// decomposed; both are the same name.
TEST(ResolvePathsTest, NamesMatchInNormalizationFormC)
{
    // The same word in two encodings: the first ends in one code point of two bytes, the second in
    // "e" followed by a combining accent. A plain byte comparison finds them different, so these
    // tests would fail without normalization.
    const std::string composed = "Caf\u00E9";
    const std::string decomposed = "Cafe\u0301";
    struct Belongs {
        std::string timeline;
        std::string deliverable;
    };
    // Mixes the two forms in both directions and adds case, outer spaces and each version mark,
    // because the prefix test must still work after all of these are levelled.
    const Belongs belongs[] = {
        {decomposed + " \u2014 v2", composed}, {composed + " - v3", decomposed}, {"CAFE\u0301", "caf\u00E9"},
        {decomposed, composed},                 {" " + composed + " v4 ", decomposed},
    };
    for (const auto& [timeline, deliverable] : belongs)
        EXPECT_TRUE(timelineBelongsToDeliverable(timeline, deliverable)) << timeline << " / " << deliverable;

    struct Prefer {
        std::optional<std::string> stored;
        std::optional<std::string> actual;
        std::string deliverable;
        std::string expected;
    };
    const Prefer prefer[] = {
        {decomposed, "Mine", composed, "Mine"},          // the stored name is the generated one
        {composed, decomposed, composed, composed},      // Resolve only changed the form
        {composed, "Mine", decomposed, "Mine"},
        {"Kept", decomposed, composed, "Kept"},
    };
    for (const auto& c : prefer)
        EXPECT_EQ(preferLocalTimelineName(c.stored, c.actual, c.deliverable), c.expected) << c.expected;

    // The name and the version suffix are compared in one normalized string, so the label must be
    // found whichever side is decomposed.
    EXPECT_EQ(renderVersionLabel(decomposed + " V2.mov", composed), "V2");
    EXPECT_EQ(renderVersionLabel(composed + ".mov", decomposed), "V1");
    EXPECT_TRUE(matchesRenderOutputName(decomposed + " V2.mov", buildRenderOutputName(composed, 2)));
    // The result itself is composed, even from decomposed input, so two stems can be compared
    // directly.
    EXPECT_EQ(normalizeRenderStem(decomposed + ".mov"), "caf\u00E9");
}

TEST(ResolvePathsTest, FoldersAndDrive)
{
    TemporaryDirectory home;
    ScopedEnvironment environment;
    // Home and volumes root point into the temporary folder, and XDG_DATA_HOME is unset so that
    // the data folder is found under home, at .local/share. Without this the expected paths would
    // depend on the machine the test runs on.
    environment.set("HOME", home.path()).set("XDG_DATA_HOME", std::nullopt).set("ORVO_VOLUMES_ROOT", home / "vol");

    // Segments are repaired, so a slash becomes a dash and ".." becomes "Untitled", and a path
    // always results. The cache folder below refuses such names instead.
    EXPECT_EQ(buildRenderFolderPath("Acme/Films", "..", "Spot"), home / "Stavra/Renders/Acme-Films/Untitled/Spot");
    EXPECT_EQ(mediaCacheDir("d-1", "V2"), home / ".local/share/STAVRA/ResolveMedia/d-1/V2");
    // Each bad name is tried in both positions, since either component alone must be enough to
    // refuse the path. The line break shows that white-space controls count as bad here, though
    // cleaning would turn them into spaces.
    for (const std::string& bad : std::vector<std::string>{"..", ".", "", "a/b", std::string("a\0b", 3), "a\nb"}) {
        EXPECT_EQ(mediaCacheDir(bad, "V2"), std::nullopt) << bad;
        EXPECT_EQ(mediaCacheDir("d-1", bad), std::nullopt) << bad;
    }

    EXPECT_EQ(stavraDriveSlug("  Acme  ", std::nullopt), "acme");
    // Three dashes: one for the slash and one for each space beside it.
    EXPECT_EQ(stavraDriveSlug(std::nullopt, "Acme Films / NY"), "acme-films---ny");
    EXPECT_EQ(stavraDriveSlug("../..", "Acme"), "acme");
    EXPECT_EQ(stavraDriveSlug(std::nullopt, "  "), "untitled");
    EXPECT_EQ(stavraDriveVolumeName("Acme"), "STAVRA Drive - acme");
    EXPECT_EQ(stavraDriveMountURL("Acme"), home / "vol/STAVRA Drive - acme");
    EXPECT_EQ(stavraDriveProxyRelativePath("A/B", "..", "x:y.mov"), "A-B/Untitled/Resources/xy.mov");
    // A name of dots alone is trimmed to nothing and takes the fallback "proxy", while the rest of
    // the path stays as usual.
    EXPECT_EQ(stavraDriveProxyURL("/drive", "A", "P", "..."), "/drive/A/P/Resources/proxy");
    EXPECT_EQ(stavraResourcesUploadRelativePath(""), "proxy");
}

TEST(ResolvePathsTest, MediaAndProxies)
{
    TemporaryDirectory folder;
    mkdir((folder / "real").c_str(), 0755);
    ASSERT_EQ(symlink((folder / "real").c_str(), (folder / "link").c_str()), 0);
    // The expected path is resolved as well, because the temporary folder may itself lie behind a
    // link, as it commonly does on macOS. Neither "x" nor "clip.mov" exists, so missing files must
    // not stop the normalization.
    EXPECT_EQ(normalizedMediaPath(folder / "link/./x/../clip.mov"), Paths::resolveLinks(folder / "real/clip.mov"));

    // One entry for each way to match: the first by its path, directly or through the link, and
    // the third by the file name of its proxy, which shares nothing with its source's name.
    const std::map<std::string, std::string> encoded = {
        {folder / "real/a.mov", "/p/a_proxy.mov"},
        {"/elsewhere/B.MOV", "/p/other.mov"},
        {"/x/zz.mov", "/p/clip.mov"},
    };
    EXPECT_EQ(matchEncodedProxy(folder / "real/a.mov", encoded), "/p/a_proxy.mov");
    EXPECT_EQ(matchEncodedProxy(folder / "link/a.mov", encoded), "/p/a_proxy.mov");
    // "CLIP" and "clip" meet through the proxy's name; neither the folder, the case nor the
    // extension has to agree.
    EXPECT_EQ(matchEncodedProxy("/cards/CLIP.mxf", encoded), "/p/clip.mov");
    EXPECT_EQ(matchEncodedProxy("/cards/none.mov", encoded), std::nullopt);

    // Shared by the next four calls, each of which leaves its answer behind and so pushes the
    // following one to the next kind of name: plain, with folder, with hash, with hash and
    // counter.
    std::set<std::string> used;
    EXPECT_EQ(uniqueProxyFileName("/cards/DayA/clip.mxf", "/p/clip.mov", std::nullopt, used), "clip.mov");
    EXPECT_EQ(uniqueProxyFileName("/cards/DayB/clip.mxf", "/p/clip.mov", std::nullopt, used), "DayB_clip.mov");
    // The preferred name is a single space, which trims to nothing and counts as absent. Both
    // simpler names are taken by now, so the hash form is the first one free.
    const std::string third = uniqueProxyFileName("/cards/DayB/clip.mxf", "/p/clip.mov", " ", used);
    EXPECT_TRUE(third.starts_with("clip_") && third.ends_with(".mov")) << third;
    // The same source gives the same hash, so the counter is what makes the difference. It starts
    // at 2 because the first hash name carries none.
    const std::string fourth = uniqueProxyFileName("/cards/DayB/clip.mxf", "/p/clip.mov", std::nullopt, used);
    EXPECT_NE(fourth, third);
    EXPECT_TRUE(fourth.ends_with("-2.mov")) << fourth;
    // A long stem gives way to the hash and the extension.
    const std::string longStem(300, 'n');
    // Fills in the plain and the folder candidate for this source beforehand ("d" is its folder),
    // so the call must go straight on to the hash form, with a stem too long to fit uncut.
    std::set<std::string> crowded = {Text::lowercased(sanitizeResolveFileName(longStem + ".mov", "proxy")),
                                     Text::lowercased(sanitizeResolveFileName("d_" + longStem + ".mov", "proxy"))};
    const std::string cut = uniqueProxyFileName("/c/d/x.mxf", "/p/" + longStem + ".mov", std::nullopt, crowded);
    EXPECT_TRUE(cut.ends_with(".mov")) << cut;
    EXPECT_NE(cut.find('_'), std::string::npos);
    // Two names were there at the start and one was added: the rejected candidates leave no trace
    // in the set.
    EXPECT_EQ(crowded.size(), 3u);

    EXPECT_EQ(guessVideoMimeType("a.MOV"), "video/quicktime");
    EXPECT_EQ(guessVideoMimeType("a.mp4"), "video/mp4");
    EXPECT_EQ(guessVideoMimeType("a.mxf"), "application/mxf");
    EXPECT_EQ(guessVideoMimeType("a.avi"), "video/x-msvideo");
    EXPECT_EQ(guessVideoMimeType("a.mkv"), "application/octet-stream");
    EXPECT_EQ(guessVideoMimeType("noext"), "application/octet-stream");
}

// A project's media paths come from outside: a long one costs time in proportion to its
// length. Each call here takes seconds at most, even under the sanitizers; work that grew
// with the square of the length would take many minutes, far beyond the generous
// deadline.
TEST(ResolvePathsTest, LongMediaPathsTakeTimeInProportionToTheirLength)
{
    std::string deep;
    // Half a million folders of two bytes each, about one mebibyte of path.
    for (int i = 0; i < 512 * 1024; ++i) deep += "/d";
    const std::string source = "/no-such-cards" + deep + "/A001.mov";
    // Neither key equals the source, before or after normalization, and only the second proxy has
    // its stem. The lookup therefore has to go through all three passes, including the
    // normalization of both long keys, before it finds "/p/a001.mov".
    const std::map<std::string, std::string> encoded = {
        {"/no-such-cards" + deep + "/B002.mov", "/p/B002_proxy.mov"},
        {"/no-such-other" + deep + "/x.mov", "/p/a001.mov"},
    };
    struct Case {
        const char* what;
        std::function<std::string()> work;
        std::string expected;
    };
    // The work captures its strings by value, so it does not depend on this function's locals. The
    // first case adds "/./x/..", which must cancel out and give the source back.
    const Case cases[] = {
        {"normalizedMediaPath", [source] { return normalizedMediaPath(source + "/./x/.."); }, source},
        {"matchEncodedProxy", [source, encoded] { return matchEncodedProxy(source, encoded).value_or("none"); },
         "/p/a001.mov"},
    };
    for (const Case& c : cases) {
        // An empty answer means the deadline passed, so the comparison fails and the message tells
        // this apart from a wrong result.
        const auto answer = answerWithin(c.work, std::chrono::minutes(2));
        EXPECT_EQ(answer, c.expected) << c.what << (answer ? "" : ": still working after two minutes");
    }
}

// Names from any text are single valid file names, and joined paths stay under their base.
TEST(ResolvePathsTest, AnyTextGivesValidNamesAndContainedPaths)
{
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(20261217);
    // Chosen to combine into trouble: separators, dots that can join into "..", controls, an
    // ill-formed byte, a combining accent, multi-byte characters for the byte limit, and
    // shell-like text that must stay literal. NUL is built by count because a literal of it would
    // be an empty string.
    const std::string pieces[] = {"/", "\\", "..", ".", " ", "\t", "\n", std::string(1, '\0'), "\x01", "\x7f", ":", "*",
                                  "|", "\"", "<", ">", "%", "?", "a", "Z", "\u00E9", "e\u0301", "\U0001F3AC", "\u2014",
                                  "\u202E", "\xFF", ".mov", "~", "$HOME"};
    // States the rule on its own instead of calling the cleaning code, so a mistake there can't
    // hide itself.
    const auto validName = [](const std::string& name) {
        return !name.empty() && name != "." && name != ".." && name.size() <= 255 && name.find('/') == std::string::npos
               && name.find('\0') == std::string::npos && Text::isValidUTF8(name);
    };
    // Kept over all rounds, so names that come up again, such as fallbacks, drive
    // uniqueProxyFileName into its later candidates too.
    std::set<std::string> used;
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 120);
        for (int i = 0; i < length; ++i) text += pieces[random() % std::size(pieces)];
        // The version runs from 0 to 4, so both the bare and the marked timeline name occur. The
        // same text serves as name, folder and preferred name.
        for (const std::string& name : {sanitizeResolveFileName(text, "fallback"), sanitizePathSegment(text),
                                        deliverableTimelineName(text, random() % 5), buildRenderOutputName(text, 3),
                                        stavraDriveVolumeName(text), stavraDriveSlug(text, text),
                                        uniqueProxyFileName("/s/" + text, "/p/" + text, text, used)})
            EXPECT_TRUE(validName(name)) << name;
        // A refused path is an acceptable answer here; what counts is that a returned one lies
        // below its base. Most random texts are no valid id, so the cache folder is often refused.
        if (const auto path = stavraDriveProxyURL("/drive", text, text, text)) {
            EXPECT_TRUE(Paths::isAtOrBelow(*path, "/drive/")) << *path;
        }
        if (const auto path = mediaCacheDir(text, text)) {
            EXPECT_TRUE(Paths::isAtOrBelow(*path, Paths::userDataDirectory() + "/STAVRA/ResolveMedia/")) << *path;
        }
        const auto folder = buildRenderFolderPath(text, text, text);
        // This one must give a path in each round, because its three segments have been cleaned
        // into valid names before they are joined.
        ASSERT_TRUE(folder);
        EXPECT_TRUE(Paths::isAtOrBelow(*folder, Paths::homeDirectory() + "/Stavra/Renders/")) << *folder;
    }
}

} // namespace
