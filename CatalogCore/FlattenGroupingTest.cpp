/*
 * Checks the grouping rules by tables of input and expected result: kinds from names and folders,
 * titles and raw values, day sections and sort keys. Day sections depend on the process's locale
 * and time zone, so those tests hold a UserSettings object while they ask. Dates are built in UTC,
 * which makes the local day follow from the zone under test alone.
 */
#include "CatalogCore/FlattenGroupMode.h"
#include "CatalogCore/FlattenGrouping.h"
#include "Platform/Process/LocalCalendar.h"
#include "TestSupport/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace std::chrono;

TEST(FlattenGrouping, TellsKindsByNameAndFolder)
{
    struct Case {
        const char* name;
        const char* path;
        FlattenFileKind kind;
    };
    // Several rows differ from a neighbour in one detail: "Proxy" as a folder makes clip.mov a
    // proxy, "proxyfiles" leaves it a video. The upper-case names and the backslash path check the
    // normalising done before the rules.
    const Case cases[] = {
        {"A001_C002.braw", "/card/A001_C002.braw", FlattenFileKind::video},
        {"A001.RDC", "/card/A001.RDC", FlattenFileKind::video},
        {"clip.MXF", "/card/clip.MXF", FlattenFileKind::video},
        {"A001_C002_proxy.mov", "/card/A001_C002_proxy.mov", FlattenFileKind::proxies},
        {"clip_Proxy.MOV", "/card/clip_Proxy.MOV", FlattenFileKind::proxies},
        {"clip_LR.mp4", "/card/clip_LR.mp4", FlattenFileKind::proxies},
        {"clip.LRV", "/card/clip.LRV", FlattenFileKind::proxies},
        {"clip.mov", "/card/PROXIES/clip.mov", FlattenFileKind::proxies},
        {"clip.mov", "C:\\card\\Proxy\\clip.mov", FlattenFileKind::proxies},
        {"proxy", "/card/proxy", FlattenFileKind::proxies}, // the name itself is a component
        {"clip.mov", "/card/proxyfiles/clip.mov", FlattenFileKind::video},
        {"take.WAV", "/card/take.WAV", FlattenFileKind::audio},
        {"IMG_0001.CR3", "/card/IMG_0001.CR3", FlattenFileKind::stills},
        {"notes.txt", "/card/notes.txt", FlattenFileKind::other},
        {"README", "/card/README", FlattenFileKind::other},
        {".mov", "/card/.mov", FlattenFileKind::other}, // a leading dot starts no extension
        {"clip.", "/card/clip.", FlattenFileKind::other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FlattenGrouping::kind(c.name, c.path), c.kind) << c.path;
    }
    // The overload with one argument takes the name from the path itself.
    EXPECT_EQ(FlattenGrouping::kind("/card/Proxy/A001.braw"), FlattenFileKind::proxies);
    EXPECT_EQ(FlattenGrouping::kind("/card/A001.braw"), FlattenFileKind::video);
}

TEST(FlattenGrouping, NamesKindsAndModes)
{
    // Indexed by raw value in the loop below, so the rows must stay in the order of the enum.
    const std::pair<FlattenFileKind, const char*> kinds[] = {
        {FlattenFileKind::video, "Video"}, {FlattenFileKind::audio, "Audio"}, {FlattenFileKind::stills, "Stills"},
        {FlattenFileKind::proxies, "Proxies"}, {FlattenFileKind::other, "Other files"}};
    for (int raw = 0; raw < 5; ++raw) {
        EXPECT_EQ(flattenFileKind(raw), kinds[raw].first);
        EXPECT_EQ(title(kinds[raw].first), kinds[raw].second);
    }
    EXPECT_EQ(flattenFileKind(-1), std::nullopt);
    EXPECT_EQ(flattenFileKind(5), std::nullopt);
    EXPECT_LT(FlattenFileKind::stills, FlattenFileKind::proxies);

    EXPECT_EQ(flattenGroupMode("type"), FlattenGroupMode::type);
    EXPECT_EQ(flattenGroupMode("date"), FlattenGroupMode::date);
    EXPECT_EQ(flattenGroupMode("Date"), std::nullopt);
    EXPECT_EQ(rawValue(FlattenGroupMode::date), "date");
    EXPECT_EQ(title(FlattenGroupMode::type), "Type");
    EXPECT_EQ(title(FlattenGroupMode::date), "Date");
}

// Puts the process in one locale and time zone for a test, and back afterwards.
class UserSettings {
public:
    UserSettings(const std::string& locale, const std::string& zone)
    {
        // LC_ALL takes precedence over LANG and the other locale variables, so the machine's own
        // settings cannot show through. The reload has to follow, for LocalCalendar to take up the
        // new values.
        environment_.emplace().set("LC_ALL", locale).set("TZ", zone);
        LocalCalendar::reloadUserSettingsForTesting();
    }
    ~UserSettings()
    {
        // The variables must be back before the reload, or LocalCalendar would read the test's
        // values again.
        environment_.reset();
        LocalCalendar::reloadUserSettingsForTesting();
    }

private:
    // Optional so that the destructor can end it early: a plain member would be destroyed after
    // the destructor's body, too late for the reload there.
    std::optional<ScopedEnvironment> environment_;
};

Date utc(int y, unsigned mo, unsigned d, int h, int mi = 0)
{
    return Date{sys_days{year{y} / mo / d}} + hours{h} + minutes{mi};
}

TEST(FlattenGrouping, LabelsDaysInTheUsersLocaleAndZone)
{
    // 20:00 on 6 March 2025 in New York, already 7 March in UTC.
    const Date now = utc(2025, 3, 7, 1);
    struct Case {
        const char* locale;
        std::optional<Date> modifiedAt;
        const char* section;
    };
    // New York is five hours behind UTC on these March days, so a local day starts at 05:00 UTC.
    // With now on 6 March local, "Today" runs from 05:00 UTC on the 6th and "Yesterday" from 05:00
    // UTC on the 5th; one minute before that gets a date text.
    const Case cases[] = {
        {"en_US.UTF-8", std::nullopt, "Unknown date"},
        {"en_US.UTF-8", utc(2025, 3, 6, 5, 30), "Today"},        // 00:30 local
        {"en_US.UTF-8", utc(2025, 3, 6, 13), "Today"},           // a UTC calendar would say yesterday
        {"en_US.UTF-8", utc(2025, 3, 6, 4, 59), "Yesterday"},    // 23:59 local the day before
        {"en_US.UTF-8", utc(2025, 3, 5, 5), "Yesterday"},        // 00:00 local the day before
        {"en_US.UTF-8", utc(2025, 3, 5, 4, 59), "Mar 4, 2025"},
        {"en_US.UTF-8", utc(2025, 3, 7, 6), "Mar 7, 2025"},      // tomorrow is no special day
        {"de_DE.UTF-8", utc(2025, 3, 4, 12), "04.03.2025"},
        {"de_DE.UTF-8", utc(2025, 3, 6, 13), "Today"},
        {"C", utc(2024, 12, 31, 12), "Dec 31, 2024"},
    };
    for (const auto& c : cases) {
        UserSettings settings(c.locale, "America/New_York");
        // The default calendar is evaluated at this call, after settings has switched the zone.
        EXPECT_EQ(FlattenGrouping::dateSection(c.modifiedAt, now), c.section) << c.locale;
    }
}

TEST(FlattenGrouping, DaysAreTheGivenCalendarsDays)
{
    // 02:00 on 7 March in Berlin, 20:00 on 6 March in New York; the process is in Tokyo.
    UserSettings settings("en_US.UTF-8", "Asia/Tokyo");
    const Date now = utc(2025, 3, 7, 1);
    const Date modifiedAt = utc(2025, 3, 6, 22); // 23:00 in Berlin, 17:00 in New York
    EXPECT_EQ(FlattenGrouping::dateSection(modifiedAt, now, Calendar::inTimeZone("Europe/Berlin")), "Yesterday");
    EXPECT_EQ(FlattenGrouping::dateSection(modifiedAt, now, Calendar::inTimeZone("America/New_York")), "Today");
    // Noon UTC on 8 March is 07:00 in New York, two days after the file's day there. In Tokyo the
    // file's time is already 7 March, so "Mar 6" shows that the text uses the given calendar's
    // day.
    EXPECT_EQ(FlattenGrouping::dateSection(modifiedAt, utc(2025, 3, 8, 12), Calendar::inTimeZone("America/New_York")),
        "Mar 6, 2025");
    EXPECT_EQ(FlattenGrouping::dateSection(modifiedAt, now, Calendar::current()), "Today"); // 07:00 and 10:00
}

TEST(FlattenGrouping, SortKeysPutTheNewestFirst)
{
    EXPECT_EQ(FlattenGrouping::dateSortKey(std::nullopt), 0.0);
    EXPECT_EQ(FlattenGrouping::dateSortKey(Date{seconds{1}}), -1.0);
    // The later hour has the smaller key, so an ascending sort puts it first.
    EXPECT_LT(FlattenGrouping::dateSortKey(utc(2025, 3, 6, 12)), FlattenGrouping::dateSortKey(utc(2025, 3, 6, 11)));
}

} // namespace
