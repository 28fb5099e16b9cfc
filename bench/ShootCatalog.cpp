#include "bench/ShootCatalog.h"

#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogWrites.h"
#include "Catalog/SQLiteStatement.h"
#include "Platform/Formats/Text.h"

#include <array>
#include <random>
#include <set>
#include <string_view>

namespace ShootCatalog {

namespace {

struct Drive {
    const char* id;
    const char* name;
};
constexpr std::array<Drive, 4> shootDrives = {{
    {"shoot-raid", "Shoot RAID"},
    {"shuttle-07", "Shuttle 07"},
    {"archive-2022", "Archive 2022"},
    {"card-dump", "Card Dump"},
}};

constexpr std::array<std::string_view, 12> titles = {"Helios", "Northern_Light", "Saltwater", "Granite", "Midnight_Run",
    "Blue_Hour", "Harbor", "Ember", "Paper_Moon", "Kestrel", "Driftwood", "Lanterns"};
constexpr std::array<std::string_view, 4> formats = {"Feature", "Series_Ep", "Doc", "Spot"};
constexpr std::array<std::string_view, 12> people
    = {"Priya", "Jane", "Marcus", "Lena", "Tomas", "Aiko", "Omar", "Sofia", "Dev", "Kwame", "Ines", "Yuki"};

std::string digits(int value, int width)
{
    std::string text = std::to_string(value);
    return std::string(text.size() < size_t(width) ? size_t(width) - text.size() : 0, '0') + text;
}

std::string letters(std::mt19937& random, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += char('A' + random() % 26);
    }
    return text;
}

struct Date {
    int year;
    int month;
    int day;

    Date next() const { return day < 28 ? Date {year, month, day + 1} : month < 12 ? Date {year, month + 1, 1} : Date {year + 1, 1, 1}; }
    std::string iso() const { return std::to_string(year) + "-" + digits(month, 2) + "-" + digits(day, 2); }
    std::string yymmdd() const { return digits(year % 100, 2) + digits(month, 2) + digits(day, 2); }
    std::string mmdd() const { return digits(month, 2) + digits(day, 2); }
};

class Writer {
public:
    Writer(CatalogDatabase& catalog, const Drive& drive) : catalog_(catalog), drive_(drive) {}

    int64_t written() const { return written_; }

    void folder(const std::string& path) { row(path, std::nullopt); }
    void file(const std::string& path, int64_t size) { row(path, size); }

private:
    void row(const std::string& path, std::optional<int64_t> size)
    {
        const size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
        CatalogWrites::insertFile(catalog_, drive_.id, path, name, parent, size, !size, 1.69e9 + double(written_),
            "2024-07-20T09:00:00Z", true);
        ++written_;
    }

    CatalogDatabase& catalog_;
    const Drive& drive_;
    int64_t written_ = 0;
};

// One camera's card of one day: its folder under the camera's and `clips` clips.
void card(Writer& out, std::mt19937& random, const std::string& camPath, char camera, int reel, int firstClip,
    int clips, const Date& date, const std::string& body)
{
    const std::string reelText = std::string(1, camera) + digits(reel, 3);
    const int64_t size = 200000000 + int64_t(random() % 1800000000);
    switch (camera) {
    case 'A': { // ARRI: reel and clip joined, date, the camera body's index
        const std::string cardPath = camPath + "/" + reelText + "R" + body;
        out.folder(cardPath);
        for (int c = firstClip; c < firstClip + clips; ++c) {
            out.file(cardPath + "/" + reelText + "C" + digits(c, 3) + "_" + date.yymmdd() + "_" + body + ".mxf", size);
        }
        return;
    }
    case 'B': { // RED: a folder per clip holding its first segment
        const std::string tag = date.mmdd() + body.substr(0, 2);
        const std::string cardPath = camPath + "/" + reelText + "_" + tag + ".RDM";
        out.folder(cardPath);
        for (int c = firstClip; c < firstClip + clips; ++c) {
            const std::string clip = reelText + "_C" + digits(c, 3) + "_" + tag;
            out.folder(cardPath + "/" + clip + ".RDC");
            out.file(cardPath + "/" + clip + ".RDC/" + clip + "_001.R3D", size);
        }
        return;
    }
    case 'C': { // Blackmagic: reel, date and time, clip
        const std::string cardPath = camPath + "/" + reelText + "_" + date.yymmdd();
        out.folder(cardPath);
        for (int c = firstClip; c < firstClip + clips; ++c) {
            out.file(cardPath + "/" + reelText + "_" + date.mmdd() + digits(int(random() % 2400), 4) + "_C"
                    + digits(c, 3) + ".braw",
                size);
        }
        return;
    }
    default: { // DJI: date and time, number, the drone's own camera
        const std::string cardPath = camPath + "/" + reelText + "/DCIM/100MEDIA";
        out.folder(camPath + "/" + reelText);
        out.folder(camPath + "/" + reelText + "/DCIM");
        out.folder(cardPath);
        for (int c = firstClip; c < firstClip + clips; ++c) {
            out.file(cardPath + "/DJI_20" + date.yymmdd() + digits(int(random() % 240000), 6) + "_" + digits(c, 4)
                    + "_D.MP4",
                size);
        }
        return;
    }
    }
}

void project(Writer& out, std::mt19937& random, int number)
{
    Date date {2019 + int(random() % 7), 1 + int(random() % 12), 1 + int(random() % 20)};
    const std::string root = std::to_string(date.year) + "-" + digits(date.month, 2) + "_"
        + std::string(titles[random() % titles.size()]) + "_" + std::string(formats[random() % formats.size()]) + "_"
        + digits(number, 3);
    out.folder(root);
    for (const char* top : {"01_Footage", "02_Sound", "03_Proxies", "04_Reports"}) {
        out.folder(root + "/" + top);
    }
    const int cameras = 2 + int(random() % 3);
    std::vector<std::string> bodies;
    for (int c = 0; c < cameras; ++c) {
        bodies.push_back(letters(random, 1) + digits(int(random() % 1000), 3));
    }
    const std::string mixer(people[random() % people.size()]);
    const std::string boom(people[random() % people.size()]);
    std::vector<int> reels(size_t(cameras), 1);
    std::vector<int> clipNumbers(size_t(cameras), 1);
    const int days = 3 + int(random() % 18);
    for (int d = 1; d <= days; ++d, date = date.next()) {
        const std::string dayName = "Day" + digits(d, 2) + "_" + date.iso();
        const std::string dayPath = root + "/01_Footage/" + dayName;
        out.folder(dayPath);
        for (int c = 0; c < cameras; ++c) {
            const char camera = char('A' + c);
            const std::string camPath = dayPath + "/" + camera + "_CAM";
            out.folder(camPath);
            for (int cards = 1 + int(random() % 2); cards > 0; --cards) {
                const int clips = 12 + int(random() % 40);
                card(out, random, camPath, camera, reels[size_t(c)]++, clipNumbers[size_t(c)], clips, date,
                    bodies[size_t(c)]);
                clipNumbers[size_t(c)] += clips;
            }
        }
        const std::string soundPath = root + "/02_Sound/" + dayName;
        out.folder(soundPath);
        for (int take = 1, takes = 8 + int(random() % 24); take <= takes; ++take) {
            const std::string& person = take % 3 == 0 ? boom : mixer;
            out.file(soundPath + "/" + person + "_Take" + digits(take, 2) + "_" + date.mmdd() + ".wav",
                20000000 + int64_t(random() % 400000000));
        }
        const std::string proxyPath = root + "/03_Proxies/" + dayName;
        out.folder(proxyPath);
        for (int p = 1, proxies = 4 + int(random() % 8); p <= proxies; ++p) {
            out.file(proxyPath + "/A" + digits(reels[0] - 1, 3) + "C" + digits(p, 3) + "_" + date.yymmdd() + "_"
                    + bodies[0] + "_proxy.mov",
                5000000 + int64_t(random() % 90000000));
        }
        out.file(root + "/04_Reports/Call_Sheet_" + dayName + ".pdf", 200000);
        out.file(root + "/04_Reports/Sound_Report_" + dayName + ".pdf", 90000);
    }
}

// The piece of `name` of `length` characters from `start`, when it lies inside the name.
std::string piece(const std::string& name, size_t start, size_t length)
{
    return start + length <= name.size() ? name.substr(start, length) : name;
}

} // namespace

int64_t build(CatalogDatabase& catalog, int64_t rows)
{
    std::mt19937 random(20240720);
    int64_t written = 0;
    int number = 0;
    for (size_t d = 0; d < shootDrives.size(); ++d) {
        const Drive& drive = shootDrives[d];
        CatalogWrites::upsertDrive(catalog, drive.id, std::nullopt, std::nullopt, drive.name,
            std::string("/media/") + drive.name, std::nullopt, std::nullopt, "2024-07-20T09:00:00Z", true);
        Writer out(catalog, drive);
        const int64_t share = rows * int64_t(d + 1) / int64_t(shootDrives.size()) - written;
        CatalogWrites::beginBulkImport(catalog);
        while (out.written() < share) {
            project(out, random, ++number);
        }
        CatalogWrites::endBulkImport(catalog, std::string(drive.id));
        written += out.written();
    }
    return written;
}

std::vector<std::string> queries(CatalogDatabase& catalog, size_t count)
{
    std::vector<std::string> names;
    std::vector<std::string> days;
    catalog.onRead([&] {
        SQLiteStatement statement(catalog.currentConnection(), "SELECT file_name FROM files ORDER BY rowid;");
        while (statement.nextRow()) {
            names.push_back(statement.text(0));
            if (names.back().starts_with("Day") && names.back().find('-') != std::string::npos) {
                days.push_back(names.back());
            }
        }
    });
    // What people type when they look for one clip, take or day: a few fixed texts,
    // then forms of names picked from the catalog.
    std::vector<std::string> texts = {"C_CAM", "A_CAM", "D_CAM", "Take07", "Day02", "proxy", "R3D", ".wav", "100MEDIA",
        "Sound_Report", "Call_Sheet_Day04", "priya take", "jane_take09"};
    std::set<std::string> seen(texts.begin(), texts.end());
    const auto add = [&](const std::string& text) {
        if (text.size() >= 2 && seen.insert(text).second) {
            texts.push_back(text);
        }
    };
    std::mt19937 random(20240806);
    while (texts.size() < count && !names.empty()) {
        const std::string& name = names[random() % names.size()];
        const size_t dot = name.rfind('.');
        const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
        std::vector<std::string> parts;
        for (size_t start = 0; start < stem.size();) {
            const size_t end = std::min(stem.find_first_of("_-", start), stem.size());
            if (end > start) {
                parts.push_back(stem.substr(start, end - start));
            }
            start = end + 1;
        }
        const size_t separator = stem.find('_', 1 + random() % std::max<size_t>(stem.size() - 1, 1));
        switch (random() % 6) {
        case 0:
            add(name);
            break;
        case 1:
            add(stem);
            break;
        case 2:
            add(parts[random() % parts.size()]);
            break;
        case 3: { // a day folder, or its date
            const std::string& day = days.empty() ? name : days[random() % days.size()];
            add(random() % 2 ? day : day.substr(day.find('_') + 1));
            break;
        }
        case 4: // a fragment across a separator, as "C059_2" or "18_1"
            if (separator != std::string::npos && separator >= 4) {
                add(piece(stem, separator - 4 + random() % 3, 4 + random() % 3));
            } else {
                add(parts.front());
            }
            break;
        default: // typed in small letters, or with spaces for underscores
            if (random() % 2) {
                add(Text::lowercased(stem));
            } else {
                std::string spaced = stem;
                for (char& c : spaced) {
                    c = c == '_' ? ' ' : c;
                }
                add(spaced);
            }
            break;
        }
    }
    return texts;
}

} // namespace ShootCatalog
