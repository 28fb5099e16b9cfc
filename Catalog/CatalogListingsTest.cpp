/*
 * Checks the catalog's listing and duplicate queries against small catalogs filled by each test.
 * The folder tests share one tree and work out the expected results from it with plain string
 * prefixes, independently of the SQL ranges. The duplicate tests add their own rows and compare
 * exact results, including the order where the query defines one. The queries run through offMain,
 * and each test builds a fresh catalog, so no rows carry over between tests.
 */
#include "Catalog/CatalogListings.h"

#include "Catalog/CatalogTestSupport.h"
#include "Catalog/CatalogWrites.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <strings.h>

namespace {

using namespace CatalogListings;
using CatalogTestSupport::addFile;
using CatalogTestSupport::offMain;
using CatalogTestSupport::rowKeys;
using CatalogTestSupport::TestCatalog;

// One row of the tree. The presence of a size decides whether the fixture stores a file or a
// folder, so an empty file needs an explicit 0.
struct Entry {
    std::string path;
    std::optional<int64_t> size; // none for a folder
    bool reachable = true;
};

// "A_B/Sub/deep.mov" gives "A_B/Sub", and "top.mov" gives "", the parent used for the top of the
// drive.
std::string parentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Folder names that LIKE would confuse with each other: wildcards, ASCII case, and the
// characters just before and after "/" in byte order.
const std::vector<Entry> tree = {
    {"A_B", {}},
    {"A_B/one.mov", 100},
    {"A_B/Sub", {}},
    {"A_B/Sub/deep.mov", 7},
    {"A_B/Sub/off.mov", 1000, false},
    {"AxB", {}},
    {"AxB/two.mov", 20000},
    {"Foo", {}},
    {"Foo/a.wav", 3},
    {"foo", {}},
    {"foo/b.wav", 40},
    {"A%", {}},
    {"A%/c.mov", 500},
    {"Ab", {}},
    {"Ab/d.mov", 6000},
    {"A", {}},
    {"A/e.mov", 70000},
    {"A!", {}},
    {"A!/f.mov", 800000},
    {"A.B", {}},
    {"A.B/g.mov", 9000000},
    {"A0", {}},
    {"A0/h.mov", 11},
    {"Empty", {}},
    {"Offline", {}},
    {"Offline/i.mov", 12, false},
    {"top.mov", 13},
};

// Stores the whole tree on drive "d1", then adds rows the tree cannot express. Those extra rows
// are missing from expectations computed from the tree, so a test that should see them has to add
// them itself.
struct ListingFixture : TestCatalog {
    ListingFixture()
    {
        for (const Entry& e : tree) {
            addFile(catalog, "d1", e.path, e.size, !e.size, e.reachable);
        }
        // The drive's own row, and a root item stored with the old "." parent.
        CatalogWrites::insertFile(catalog, "d1", ".", ".", "", std::nullopt, true, std::nullopt, std::nullopt, true);
        CatalogWrites::insertFile(
            catalog, "d1", "dot.mov", "dot.mov", ".", 14, false, std::nullopt, std::nullopt, true);
        // The same folder name on a second drive: if a query forgot its drive condition, these
        // 99999 bytes would show up in the size of "A_B" on "d1".
        addFile(catalog, "d2", "A_B/other-drive.mov", 99999);
    }
};

// Keeps the order of the rows, so callers can check sorting as well as content.
std::vector<std::string> paths(const std::vector<FileRow>& rows)
{
    std::vector<std::string> result;
    for (const FileRow& row : rows) {
        result.push_back(row.relativePath);
    }
    return result;
}

// Asks for the subfolder sizes of the top and of each folder in the tree, so folders without
// subfolders are covered too and must give an empty map.
TEST(CatalogListings, FolderSizesMatchAPlainPrefixSum)
{
    ListingFixture f;
    std::vector<std::string> folders = {""};
    for (const Entry& e : tree) {
        if (!e.size) {
            folders.push_back(e.path);
        }
    }
    for (const std::string& parent : folders) {
        std::map<std::string, uint64_t> expected;
        for (const Entry& folder : tree) {
            if (folder.size || parentOf(folder.path) != parent) {
                continue;
            }
            // For "A_B" this adds 100 and 7 to get 107; the unreachable 1000 bytes stay out. Since
            // file sizes differ widely, a wrongly included neighbour shows: with "AxB" the sum
            // would be 20107.
            uint64_t sum = 0;
            for (const Entry& file : tree) {
                if (file.size && file.reachable && file.path.starts_with(folder.path + "/")) {
                    sum += static_cast<uint64_t>(*file.size);
                }
            }
            expected[folder.path] = sum;
        }
        EXPECT_EQ(offMain([&] { return folderSizes(f.catalog, "d1", parent); }), expected) << "in '" << parent << "'";
    }
    // Both spellings of the top must give the same result as no parent at all.
    for (const char* root : {".", "/"}) {
        EXPECT_EQ(offMain([&] { return folderSizes(f.catalog, "d1", std::string(root)); }),
            offMain([&] { return folderSizes(f.catalog, "d1", std::nullopt); }));
    }
}

// Compares content and order separately, then checks the limit on a folder with a known number of
// files.
TEST(CatalogListings, FlattenedListingsHoldTheFilesBelowAFolderOnly)
{
    ListingFixture f;
    for (const bool reachableOnly : {false, true}) {
        for (const std::string parent : {"", "A", "A_B", "Foo", "A%", "Empty"}) {
            std::vector<std::string> expected;
            for (const Entry& e : tree) {
                if (e.size && (e.reachable || !reachableOnly) && (parent.empty() || e.path.starts_with(parent + "/"))) {
                    expected.push_back(e.path);
                }
            }
            // The fixture adds this file outside the tree, directly at the top, so it belongs to
            // the top's listing alone. The drive's own row must not appear.
            if (parent.empty()) {
                expected.push_back("dot.mov");
            }
            const FlattenedListing listing
                = offMain([&] { return listFlattened(f.catalog, "d1", parent, reachableOnly); });
            EXPECT_FALSE(listing.truncated);
            std::vector<std::string> got = paths(listing.rows);
            // Order is checked before the paths are sorted below. Names that differ only in case
            // count as equal here, so either order passes.
            EXPECT_TRUE(std::is_sorted(listing.rows.begin(), listing.rows.end(),
                [](const FileRow& a, const FileRow& b) {
                    return strcasecmp(a.fileName.c_str(), b.fileName.c_str()) < 0;
                }))
                << parent;
            // Both sides are put into byte order, so this comparison covers only which files were
            // returned.
            std::sort(got.begin(), got.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(got, expected) << "below '" << parent << "'" << (reachableOnly ? ", reachable only" : "");
        }
    }
    const auto limited
        = [&](int64_t limit) { return offMain([&] { return listFlattened(f.catalog, "d1", "A_B", false, limit); }); };
    // "A_B" holds three files, in name order deep.mov, off.mov and one.mov. A limit of 2 cuts off
    // the last, a limit of 3 fits exactly and must not report truncation, and -1 acts like 0.
    EXPECT_TRUE(limited(2).truncated);
    EXPECT_EQ(paths(limited(2).rows), (std::vector<std::string> {"A_B/Sub/deep.mov", "A_B/Sub/off.mov"}));
    EXPECT_FALSE(limited(3).truncated);
    EXPECT_EQ(limited(3).rows.size(), 3u);
    EXPECT_TRUE(limited(-1).rows.empty());
}

TEST(CatalogListings, DirectoryListingsPutFoldersFirst)
{
    ListingFixture f;
    // NOCASE compares letters in lowercase, so "_" (0x5F) sorts before "b" (0x62) and "A_B"
    // precedes "Ab". The two files come last because folders lead whatever their names, and
    // "dot.mov" appears despite its stored parent of ".".
    const std::vector<std::string> root
        = {"A", "A!", "A%", "A.B", "A0", "A_B", "Ab", "AxB", "Empty", "Foo", "foo", "Offline", "dot.mov", "top.mov"};
    // No parent, ".", "/" and "" must all list the top of the drive.
    for (const std::optional<std::string>& parent : {std::optional<std::string>(), std::optional<std::string>("."),
             std::optional<std::string>("/"), std::optional<std::string>("")}) {
        std::vector<std::string> got = paths(offMain([&] { return listDirectory(f.catalog, "d1", parent, false); }));
        // Folders whose names differ only in ASCII case tie; their order is SQLite's.
        std::stable_sort(got.begin(), got.end(),
            [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0 && a < b; });
        EXPECT_EQ(got, root) << parent.value_or("(none)");
    }
    // By name alone "one.mov" would come before "Sub"; the folder leads because of its kind.
    EXPECT_EQ(paths(offMain([&] { return listDirectory(f.catalog, "d1", "A_B", false); })),
        (std::vector<std::string> {"A_B/Sub", "A_B/one.mov"}));
    // The folder also holds "off.mov", which is unreachable and so must be left out.
    EXPECT_EQ(paths(offMain([&] { return listDirectory(f.catalog, "d1", "A_B/Sub", true); })),
        (std::vector<std::string> {"A_B/Sub/deep.mov"}));
}

// Searches for copies of a package on "d1" while excluding that package's own row. The rows vary
// in case, depth, kind and reachability, one property per sort key or match rule.
TEST(CatalogListings, PackageDuplicates)
{
    TestCatalog t;
    addFile(t.catalog, "d1", "Show_1.fcpbundle", std::nullopt, true);
    addFile(t.catalog, "d2", "Show_1.fcpbundle", std::nullopt, true);
    addFile(t.catalog, "d2", "Show_1.fcpbundle/inside.mov", 1);
    addFile(t.catalog, "d2", "Old/show_1.FCPBUNDLE", std::nullopt, true, false);
    addFile(t.catalog, "d2", "Projects/Show_1.fcpbundle", std::nullopt, true);
    addFile(t.catalog, "d2", "Projects/Show_1.fcpbundle/Media", std::nullopt, true);
    addFile(t.catalog, "d2", "Projects/Show_1.fcpbundle/Media/x.mov", 1);
    // This name differs from the searched one only where that has "_", so it would match if the
    // underscore acted as a LIKE wildcard.
    addFile(t.catalog, "d2", "Projects/ShowX1.fcpbundle", std::nullopt, true);
    addFile(t.catalog, "d2", "Projects/ShowX1.fcpbundle/y.mov", 1);
    const auto find = [&](const std::string& name, int64_t limit) {
        return rowKeys(offMain([&] {
            return findPackageDuplicates(t.catalog, name, std::string("d1"), std::string("Show_1.fcpbundle"), limit);
        }));
    };
    // Reachable folders come first by path, then the reachable file, then the unreachable folder
    // that differs in case. The spaces around the searched name are trimmed.
    // "Show_1.fcpbundle/inside.mov" is not expected, because the path patterns need a "/" before
    // the package name.
    EXPECT_EQ(find(" Show_1.fcpbundle\n", 40),
        (std::vector<std::string> {"d2:Projects/Show_1.fcpbundle", "d2:Projects/Show_1.fcpbundle/Media",
            "d2:Show_1.fcpbundle", "d2:Projects/Show_1.fcpbundle/Media/x.mov", "d2:Old/show_1.FCPBUNDLE"}));
    EXPECT_EQ(find("Show_1.fcpbundle", 2).size(), 2u);
    EXPECT_TRUE(find(" \t", 40).empty());
}

// Covers the optional size and the optional exclusion, whose presence changes the SQL or the
// values bound to it.
TEST(CatalogListings, FileDuplicates)
{
    TestCatalog t;
    addFile(t.catalog, "d1", "A/clip.mov", 10);
    addFile(t.catalog, "d1", "B/CLIP.MOV", 10, false, false);
    addFile(t.catalog, "d2", "clip.mov", 10);
    addFile(t.catalog, "d2", "big/clip.mov", 99);
    // A folder with the searched name must not count as a file duplicate, even when no size is
    // given.
    addFile(t.catalog, "d2", "folder/clip.mov", std::nullopt, true);
    const auto find = [&](std::string name, std::optional<int64_t> size, std::optional<std::string> driveId,
                          std::optional<std::string> path) {
        return rowKeys(offMain([&] { return findDuplicates(t.catalog, name, size, driveId, path); }));
    };
    // The size rules out the 99-byte file, and the exclusion removes only "A/clip.mov". The other
    // copy on "d1" stays and comes last because it is unreachable.
    EXPECT_EQ(find("clip.mov", 10, "d1", "A/clip.mov"), (std::vector<std::string> {"d2:clip.mov", "d1:B/CLIP.MOV"}));
    // Without a size the 99-byte file joins in. The names tie when case is ignored, so the path
    // decides and "big/clip.mov" precedes "clip.mov".
    EXPECT_EQ(find("Clip.mov ", std::nullopt, "d1", "A/clip.mov"),
        (std::vector<std::string> {"d2:big/clip.mov", "d2:clip.mov", "d1:B/CLIP.MOV"}));
    EXPECT_EQ(find("clip.mov", 10, std::nullopt, std::nullopt),
        (std::vector<std::string> {"d1:A/clip.mov", "d2:clip.mov", "d1:B/CLIP.MOV"}));
    EXPECT_TRUE(find("  ", 10, std::nullopt, std::nullopt).empty());
}

// Mixes pairs that must be merged, dropped or kept apart with enough filler to need a second
// statement.
TEST(CatalogListings, NameSizeHits)
{
    TestCatalog t;
    addFile(t.catalog, "d1", "\u00E9.mov", 5);
    addFile(t.catalog, "d1", "\u00C9.mov", 5);
    addFile(t.catalog, "d1", "Case.mov", 6);
    addFile(t.catalog, "d1", "off.mov", 7, false, false);
    addFile(t.catalog, "src", "Case.mov", 6);
    std::vector<std::pair<std::string, int64_t>> pairs = {
        {"\u00C9.mov", 5},
        {"\u00E9.mov", 5}, // NOCASE keeps these apart, so must the grouping
        {"case.mov", 6},
        {"CASE.MOV", 6}, // asked once
        {"off.mov", 7},
        {"zero.mov", 0},
        {"  ", 3},
    };
    // Four of the pairs above survive, so with 80 fillers there are 84 before "last.mov". It
    // becomes the 85th and falls past the first batch of 80.
    for (int i = 0; i < 80; ++i) {
        pairs.emplace_back("filler" + std::to_string(i), 1);
    }
    pairs.emplace_back("last.mov", 8); // in the second statement
    addFile(t.catalog, "d1", "last.mov", 8);

    std::vector<std::string> hits;
    for (const FileRow& row : offMain([&] { return nameSizeHits(t.catalog, std::string("src"), pairs); })) {
        hits.push_back(row.relativePath);
    }
    // The query sets no order, so the hits are sorted before comparing. In byte order the accented
    // names follow the ASCII ones.
    std::sort(hits.begin(), hits.end());
    EXPECT_EQ(hits, (std::vector<std::string> {"Case.mov", "last.mov", "\u00C9.mov", "\u00E9.mov"}));
    // With no drive excluded, the copies on "d1" and "src" are both found.
    EXPECT_EQ(offMain([&] { return nameSizeHits(t.catalog, std::nullopt, {{"case.mov", 6}}); }).size(), 2u);
    // Neither pair is usable, one for its size and one for its blank name, so the result is empty.
    EXPECT_TRUE(offMain([&] { return nameSizeHits(t.catalog, std::nullopt, {{"x", 0}, {" ", 5}}); }).empty());
}

} // namespace
