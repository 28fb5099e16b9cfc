/*
 * Fills a catalog with a generated tree of camera projects on five drives, and supplies a fixed
 * mix of queries with the text form in which their results are compared. build() makes a Writer
 * for each drive and calls project() until the drive has its share of rows; project() hands the
 * camera cards to card(), and each folder or file ends in Writer::row(). One seeded generator is
 * shared by all of them, so the order and number of draws decide every later name, size and flag.
 * Adding or moving a draw changes the catalog from there on, and recorded answers no longer fit
 * it.
 */
#include "Catalog/CatalogSearchSample.h"

#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogSearch.h"
#include "Catalog/CatalogWrites.h"
#include "Catalog/SQLiteStatement.h"

#include <array>
#include <cstdio>
#include <random>
#include <set>
#include <string_view>

namespace CatalogSearchSample {

namespace {

// `name` serves as the drive's name, as the last part of its mount path and as the file name of
// its "." row.
struct SampleDrive {
    const char* id;
    const char* name;
    bool connected;
};

// Position matters here: the first drive receives the odd names at its root, and queries() picks
// its drive filters as entries 0 and 4. The last entry is the one drive that is not connected.
constexpr std::array<SampleDrive, 5> sampleDrives = {{
    {"6f1c0a6e-2b4d-4e8f-9a1b-3c5d7e9f1a01", "Shuttle A", true},
    {"8a2d1b7f-3c5e-4f90-ab2c-4d6e8f0a2b02", "Archive 2023", true},
    {"9b3e2c80-4d6f-4a01-bc3d-5e7f9a1b3c03", "RAID Main", true},
    {"path:/media/card-backup", "Card Backup", true},
    {"ac4f3d91-5e70-4b12-cd4e-6f80ab2c4d04", "Vault Offline", false},
}};

// Picked by a draw modulo the list's size, so adding or reordering entries renames the projects.
constexpr std::array<std::string_view, 15> clients = {"Northwind", "Contoso", "Fabrikam", "Tailspin", "Wingtip",
    "Litware", "Adatum", "Proseware", "Lucerne", "Humongous", "Alpine", "Coho", "Fourth Coffee", "Margie's Travel",
    "Wide World"};
constexpr std::array<std::string_view, 7> kinds = {
    "Spot", "Documentary", "Interview", "Music Video", "Corporate", "Wedding", "Event"};
// Camera makers name their cards and clips each in their own way.
enum class Maker { red, arri, blackmagic, sony, canon, dji };
// Must equal the number of Maker enumerators, because project() casts a draw below it to Maker. A
// larger count would give values that card() has no case for, and such cards would get no rows.
constexpr int makerCount = 6;

// Odd names that a search must take literally: accents composed and decomposed,
// LIKE's own wildcards, quotes, other scripts.
constexpr std::array<std::string_view, 14> oddNames = {"Caf\u00e9 Sc\u00e8ne 01.mov", "Cafe\u0301 Sce\u0300ne 02.mov",
    "\u00c6r\u00f8sk\u00f8bing Drone.mp4", "\u00c9quipe technique.pdf", "\u64ae\u5f71\u30e1\u30e2.txt",
    "50% Mix.wav", "a_b test.mov", "Rock & Roll!?.mp3", "o'neil interview.mov", "back\\slash notes.txt",
    "AND OR NOT.txt", "Stra\u00dfe Nacht.mov", "\u0130stanbul B-Roll.mov", "Clip \"quoted\" take.mov"};

// Turns paths into file rows of one drive and counts them. The catalog, drive and generator are
// held by reference and must outlive the writer.
class Writer {
public:
    Writer(CatalogDatabase& catalog, const SampleDrive& drive, std::mt19937& random)
        : catalog_(catalog)
        , drive_(drive)
        , random_(random)
    {
    }

    int64_t written() const { return written_; }

    void folder(const std::string& path) { row(path, std::nullopt); }
    // Sizes run from 1 to 4,000,000,000, beyond a signed 32-bit integer. The size is drawn before
    // row() makes its own draws.
    void file(const std::string& path) { row(path, static_cast<int64_t>(random_() % 4000000000u) + 1); }

    // A row without a size is a folder. "a/b.mov" is stored with the name "b.mov" and the parent
    // "a"; a path without a slash gets an empty parent, and "." takes the drive's name.
    void row(const std::string& path, std::optional<int64_t> size)
    {
        const size_t slash = path.rfind('/');
        const std::string name = path == "." ? drive_.name : slash == std::string::npos ? path : path.substr(slash + 1);
        const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
        // The offline drive came from the old catalog, which knew nothing reachable; a few
        // rows elsewhere were not seen by the last scan either.
        const bool reachable = drive_.connected && random_() % 37 != 0;
        CatalogWrites::insertFile(catalog_, drive_.id, path, name, parent, size, !size,
            1.68e9 + static_cast<double>(random_() % 30000000), "2024-05-06T07:08:09Z", reachable);
        ++written_;
    }

private:
    CatalogDatabase& catalog_;
    const SampleDrive& drive_;
    // A reference, not a copy: a copy would repeat the numbers that project() and card() draw.
    std::mt19937& random_;
    int64_t written_ = 0;
};

// Pads with zeros up to `width` but never cuts: digits(7, 3) is "007" and digits(12345, 4) stays
// "12345". The size test keeps the unsigned subtraction from wrapping around for the longer texts.
std::string digits(int value, int width)
{
    const std::string text = std::to_string(value);
    std::string padded(text.size() < size_t(width) ? size_t(width) - text.size() : 0, '0');
    return padded.append(text);
}
std::string twoDigits(int value) { return digits(value, 2); }

// Folders one inside the other below `under`; the innermost one's path.
std::string nestedFolders(Writer& out, std::string path, std::initializer_list<std::string_view> names)
{
    // Each level gets its own folder row; `under` itself is expected to have been written by the
    // caller.
    for (std::string_view name : names) {
        path.append("/").append(name);
        out.folder(path);
    }
    return path;
}

// Clips numbered by reel and take, as camcorders and drones name them.
void numberedClips(Writer& out, const std::string& cardPath, const char* prefix, const char* extension, int reel,
    int clips)
{
    for (int c = 1; c <= clips; ++c) {
        // Reel 2, clip 4 gives "0204", as in "MVI_0204.MOV". Reels stay distinct as long as a card
        // has fewer than 100 clips; project() asks for 15 at most.
        out.file(cardPath + "/" + prefix + digits(reel * 100 + c, 4) + extension);
    }
}

// Card and clip names of one camera: a card folder holding `clips` clips.
void card(Writer& out, std::mt19937& random, const std::string& under, Maker maker, char camera, int reel,
    const std::string& date6, int clips)
{
    const std::string reelText = std::string(1, camera) + digits(reel, 3);
    const std::string tag = std::string(1, char('A' + random() % 26)) + char('A' + random() % 26);
    switch (maker) {
    // Every clip is a folder holding one file, so it costs two rows. With the tag QK, reel A001
    // shot on 2023-04-12 gives "A001_230412QK.RDM", and its third clip
    // "A001_C003_230412QK.RDC/A001_C003_230412QK_001.R3D".
    case Maker::red: {
        const std::string cardPath = under + "/" + reelText + "_" + date6.substr(2) + tag + ".RDM";
        out.folder(cardPath);
        for (int c = 1; c <= clips; ++c) {
            const std::string clip = reelText + "_C" + digits(c, 3) + "_" + date6.substr(2) + tag;
            out.folder(cardPath + "/" + clip + ".RDC");
            out.file(cardPath + "/" + clip + ".RDC/" + clip + "_001.R3D");
        }
        return;
    }
    // Uses the date with its full year: clip 3 of A001 with the tag QK is
    // "A001C003_20230412_RQK.mxf" in the folder "A001RQK".
    case Maker::arri: {
        const std::string cardPath = under + "/" + reelText + "R" + tag;
        out.folder(cardPath);
        for (int c = 1; c <= clips; ++c) {
            out.file(cardPath + "/" + reelText + "C" + digits(c, 3) + "_" + date6 + "_R" + tag + ".mxf");
        }
        return;
    }
    case Maker::blackmagic: {
        const std::string cardPath = under + "/" + reelText + "_" + date6.substr(2);
        out.folder(cardPath);
        for (int c = 1; c <= clips; ++c) {
            // Four drawn digits follow the date, as in "A001_2304121537_C003.braw". The clip
            // number keeps names apart when two draws agree.
            out.file(cardPath + "/" + reelText + "_" + date6.substr(2) + digits(int(random() % 2400), 4) + "_C"
                + digits(c, 3) + ".braw");
        }
        return;
    }
    // The camera letter appears only in the card folder, so cameras A and B can both hold a
    // "C0103.MP4". Each clip also has a companion such as "C0103M01.XML".
    case Maker::sony: {
        const std::string cardPath = nestedFolders(out, under, {reelText, "PRIVATE", "M4ROOT", "CLIP"});
        for (int c = 1; c <= clips; ++c) {
            const std::string clip = std::string(1, 'C').append(digits(reel * 100 + c, 4));
            out.file(cardPath + "/" + clip + ".MP4");
            out.file(cardPath + "/" + clip + "M01.XML");
        }
        return;
    }
    case Maker::canon:
        numberedClips(out, nestedFolders(out, under, {reelText, "DCIM", "100CANON"}), "MVI_", ".MOV", reel, clips);
        return;
    case Maker::dji:
        numberedClips(out, nestedFolders(out, under, {reelText, "DCIM", "DJI_001"}), "DJI_", ".MP4", reel, clips);
        return;
    }
}

// One project folder: shoot days with camera cards and sound, proxies, the edit,
// deliverables and documents.
void project(Writer& out, std::mt19937& random, int number)
{
    const int year = 2021 + int(random() % 4);
    const int month = 1 + int(random() % 12);
    // Stopping at day 28 keeps the date valid in every month.
    const int day = 1 + int(random() % 28);
    const std::string client(clients[random() % clients.size()]);
    std::string kind(kinds[random() % kinds.size()]);
    const std::string date = std::to_string(year) + "-" + twoDigits(month) + "-" + twoDigits(day);
    std::string folderName = client + "_" + kind;
    // Spaces become underscores but apostrophes stay, so "Margie's Travel" and "Music Video" give
    // "Margie's_Travel_Music_Video".
    for (char& c : folderName) {
        c = c == ' ' ? '_' : c;
    }
    std::string root = date + "_" + folderName;
    // Projects 3, 6, 9 and so on go without their number; the others end in it, as in "_Spot_7".
    if (number % 3 != 0) {
        root.append("_").append(std::to_string(number));
    }
    out.folder(root);
    // Drawn once, so all cameras and days of a project share one naming style.
    const Maker maker = static_cast<Maker>(random() % makerCount);
    const int days = 1 + int(random() % 3);
    out.folder(root + "/01_Footage");
    out.folder(root + "/02_Sound");
    for (int d = 1; d <= days; ++d) {
        // Holds eight digits, such as "20230412"; callers that want "230412" drop the first two.
        // Days past the 28th are held there: a three-day shoot from the 27th is dated 27, 28, 28.
        const std::string date6 = std::to_string(year % 100 + 2000) + twoDigits(month) + twoDigits(std::min(day + d - 1, 28));
        const std::string dayPath = root + "/01_Footage/Day" + twoDigits(d);
        out.folder(dayPath);
        const int cameras = 1 + int(random() % 2);
        for (int cam = 0; cam < cameras; ++cam) {
            const char camera = char('A' + cam);
            const std::string camPath = dayPath + "/" + camera + "_CAM";
            out.folder(camPath);
            const int cards = 1 + int(random() % 2);
            for (int c = 0; c < cards; ++c) {
                // Two reel numbers are set aside for each camera and day, the most cards a day can
                // have. Day 2 therefore starts at reel 3 even when day 1 used only reel 1, and no
                // reel repeats for a camera within the project.
                card(out, random, camPath, maker, camera, (d - 1) * 2 + c + 1, date6, 4 + int(random() % 12));
            }
        }
        const std::string soundPath = root + "/02_Sound/Day" + twoDigits(d);
        out.folder(soundPath);
        const int takes = 3 + int(random() % 8);
        for (int t = 1; t <= takes; ++t) {
            out.file(soundPath + "/" + date6.substr(2) + "_" + digits(t, 3) + ".WAV");
        }
    }
    out.folder(root + "/03_Proxies");
    // The count is drawn in the initializer so that it is drawn once; in the condition it would
    // change on each pass.
    for (int p = 1, count = 2 + int(random() % 6); p <= count; ++p) {
        out.file(root + "/03_Proxies/" + folderName + "_proxy_" + digits(p, 3) + ".mov");
    }
    out.folder(root + "/04_Edit");
    // One version number in two spellings: 5 gives "_v05.drp" but "Cut_v5.fcpxml" and
    // "_30s_v5_FINAL.mov".
    const int version = 1 + int(random() % 9);
    out.file(root + "/04_Edit/" + folderName + "_v" + twoDigits(version) + ".drp");
    out.file(root + "/04_Edit/Cut_v" + std::to_string(version) + ".fcpxml");
    out.folder(root + "/05_Deliverables");
    out.file(root + "/05_Deliverables/" + folderName + "_30s_v" + std::to_string(version) + "_FINAL.mov");
    if (random() % 4 == 0) {
        out.file(root + "/05_Deliverables/" + folderName + "_30s_v" + std::to_string(version) + "_FINAL (1).mov");
    }
    out.folder(root + "/Documents");
    out.file(root + "/Documents/Call Sheet Day01.pdf");
    out.file(root + "/Documents/Shooting Schedule.xlsx");
    // About one project in five repeats an odd name deeper in the tree, besides the copies at the
    // first drive's root.
    if (random() % 5 == 0) {
        out.file(root + "/Documents/" + std::string(oddNames[random() % oddNames.size()]));
    }
}

} // namespace

// Returns the number of rows written, folders included. Projects are written whole, so the total
// can pass `rows`; a small `rows` still gives each drive its "." row and the first drive its odd
// names.
int64_t build(CatalogDatabase& catalog, int64_t rows)
{
    // The fixed seed makes a later build repeat the catalog that the answers were recorded on.
    std::mt19937 random(20240506);
    int64_t written = 0;
    int number = 0;
    for (size_t d = 0; d < sampleDrives.size(); ++d) {
        const SampleDrive& drive = sampleDrives[d];
        CatalogWrites::upsertDrive(catalog, drive.id, std::nullopt, std::nullopt, drive.name,
            std::string("/media/") + drive.name, std::nullopt, std::nullopt, "2024-05-06T07:08:09Z", drive.connected);
        Writer out(catalog, drive, random);
        // The target is cumulative, so what one drive writes too much is taken off the next. With
        // 1000 rows the first drive aims at 200; if it reaches 260, the second aims at 400 - 260 =
        // 140. A share already met adds no projects.
        const int64_t share = rows * int64_t(d + 1) / int64_t(sampleDrives.size()) - written;
        CatalogWrites::beginBulkImport(catalog);
        out.folder(".");
        if (d == 0) {
            for (std::string_view name : oddNames) {
                out.file(std::string(name));
            }
        }
        while (out.written() < share) {
            project(out, random, ++number);
        }
        CatalogWrites::endBulkImport(catalog, std::string(drive.id));
        written += out.written();
    }
    return written;
}

// Paths start at the drive's name, as in "/Shuttle A/a_b test.mov", not at its mount path. The
// query sets no order, so callers can't rely on one.
std::vector<std::string> absolutePaths(CatalogDatabase& catalog)
{
    return catalog.onRead([&] {
        SQLiteStatement statement(catalog.currentConnection(),
            "SELECT d.name, f.relative_path FROM files f JOIN drives d ON d.drive_id = f.drive_id;");
        std::vector<std::string> paths;
        while (statement.nextRow()) {
            const std::string relative = statement.text(1);
            std::string path = std::string(1, '/').append(statement.text(0));
            // The drive's own row adds nothing, leaving just "/Shuttle A".
            if (relative != ".") {
                path.append("/").append(relative);
            }
            paths.push_back(std::move(path));
        }
        return paths;
    });
}

// The recorded answers are matched to these queries by position, so inserting, removing or moving
// one calls for a new recording.
std::vector<Query> queries()
{
    std::vector<Query> mix;
    const auto add = [&](std::string text) { mix.push_back(Query {std::move(text), 100, std::nullopt, SearchScopeFilter::all}); };
    // What people type: clip and card names whole or in part, camera rolls, dates,
    // clients, kinds of file, document names, in any case.
    for (const char* text :
        {"A001", "A001_C003", "a001_c003", "A002_C011", "B001", "B003_C002", "A004C007", "A001C012", "C0103", "C0212",
            "C0301M01", "MVI_0105", "mvi_0204", "DJI_0101", "dji_0312", "R3D", ".R3D", "_001.R3D", ".RDC", ".RDM",
            "braw", ".braw", "mxf", ".mxf", "MP4", ".mp4", "MOV", ".mov", "wav", ".WAV", "XML", "drp", "fcpxml",
            "pdf", "xlsx", "proxy", "_proxy_", "proxy_003", "FINAL", "final.mov", "FINAL (1)", "(1)", "_30s_",
            "30s_v3", "Northwind", "northwind", "Contoso", "Fabrikam_Spot", "Tailspin", "Wingtip_Wedding", "Litware",
            "Adatum", "Proseware", "Lucerne", "Humongous", "Alpine", "Coho", "Fourth_Coffee", "Fourth Coffee",
            "Margie's", "Margie's_Travel", "Wide_World", "Spot", "Documentary", "Interview", "Music_Video",
            "Corporate", "Wedding", "Event", "2021", "2022-03", "2023-04-12", "2024-11", "230412", "220101", "1231",
            "Day01", "day02", "Day03", "01_Footage", "02_Sound", "03_Proxies", "04_Edit", "05_Deliverables",
            "Documents", "A_CAM", "B_CAM", "a_cam", "CAM", "_CAM/", "Footage/Day01", "Day01/A_CAM", "PRIVATE",
            "M4ROOT", "M4ROOT/CLIP", "DCIM", "100CANON", "DJI_001", "Call Sheet", "call sheet day01",
            "Shooting Schedule", "schedule", "Schedule.xlsx", "Cut_v", "cut_v3", "_v0", "_v05.drp", "Shuttle",
            "Shuttle A", "archive", "Archive 2023", "RAID", "raid main", "Card Backup", "backup", "Vault", "Offline",
            "Caf\u00e9", "cafe\u0301", "caf\u00e9 sc\u00e8ne", "Sc\u00e8ne", "sce\u0300ne 02", "\u00e6r\u00f8",
            "\u00c6r\u00f8sk\u00f8bing", "drone", "\u00e9quipe", "\u00c9QUIPE", "\u64ae\u5f71", "\u30e1\u30e2.txt",
            "50%", "50% mix", "%", "a_b", "a_b test", "_b", "Rock & Roll", "!?", "roll!", "o'neil", "interview.mov",
            "back\\slash", "\\", "AND OR", "AND", "clip AND take", "OR NOT", "Stra\u00dfe", "strasse", "\u0130stanbul",
            "istanbul", "b-roll", "\"quoted\"", "Clip \"quoted\"", "take.mov", "notes", "zzqqxx", "no such clip here",
            "A999_C999", "12345678", "xyz.mov", "C_CAM", "A0", "c0", "mp", "_C", "v1", "Day", "01", "00", "A00",
            "C00", ".", "..", "/", "Day01/", "/A_CAM", "Footage/", "01_Footage/Day02/B_CAM", "Sound/Day01",
            "Proxies/", "Edit/Cut", "Deliverables/", "Documents/Call", "A_CAM A001", "schedule day01", "coho spot",
            "northwind 2022", "day02 b_cam", "wav 001", "final mov", "r3d c003", "proxy mov", "contoso interview",
            "fabrikam event", "sound wav", "drp edit", "braw c005", "mxf c001"}) {
        add(text);
    }
    // The same people, asking for fewer or more rows, on one drive, online or offline.
    const std::string shuttle = sampleDrives[0].id;
    const std::string vault = sampleDrives[4].id;
    mix.push_back(Query {"A001_C003", 20, std::nullopt, SearchScopeFilter::all});
    mix.push_back(Query {"mov", 200, std::nullopt, SearchScopeFilter::all});
    mix.push_back(Query {"Northwind", 500, std::nullopt, SearchScopeFilter::all});
    mix.push_back(Query {"Day01", 1, std::nullopt, SearchScopeFilter::all});
    // A limit of 0 asks for no rows, so the answer is the query line alone.
    mix.push_back(Query {"proxy", 0, std::nullopt, SearchScopeFilter::all});
    mix.push_back(Query {"A001", 100, shuttle, SearchScopeFilter::all});
    mix.push_back(Query {"wav", 100, vault, SearchScopeFilter::all});
    mix.push_back(Query {"FINAL", 100, std::nullopt, SearchScopeFilter::onlineOnly});
    mix.push_back(Query {"FINAL", 100, std::nullopt, SearchScopeFilter::offlineDrivesOnly});
    mix.push_back(Query {"Shuttle", 100, shuttle, SearchScopeFilter::onlineOnly});
    mix.push_back(Query {"Vault", 50, std::nullopt, SearchScopeFilter::offlineDrivesOnly});
    // Asks for online rows on the drive that build() enters as disconnected.
    mix.push_back(Query {"C0103", 100, vault, SearchScopeFilter::onlineOnly});
    return mix;
}

std::vector<FileRow> run(CatalogDatabase& catalog, const Query& query)
{
    // Left unset when the query names no drive, which means no filter; an empty set would let
    // nothing through.
    std::optional<std::set<std::string>> driveIds;
    if (query.driveId) {
        driveIds = std::set<std::string> {*query.driveId};
    }
    return CatalogSearch::search(catalog, query.text, std::nullopt, driveIds, query.scope, query.limit);
}

// States every field of the query, with "-" for no drive. The text comes last because it may
// contain spaces.
std::string describe(const Query& query)
{
    const char* scope = query.scope == SearchScopeFilter::all ? "all"
        : query.scope == SearchScopeFilter::onlineOnly    ? "online"
                                                          : "offline";
    return "limit=" + std::to_string(query.limit) + " drive=" + query.driveId.value_or("-") + " scope=" + scope
        + " query=" + query.text;
}

// The test splits the recording where a line starts with "? ", so every answer has to open that
// way and end with a newline. Rows start with a drive id and can't be taken for a query line. Only
// drive, path and order are compared, not sizes or times.
std::string answerText(const Query& query, const std::vector<FileRow>& rows)
{
    std::string text = "? " + describe(query) + "\n";
    for (const FileRow& row : rows) {
        text += row.driveId + "|" + row.relativePath + "\n";
    }
    return text;
}

} // namespace CatalogSearchSample
