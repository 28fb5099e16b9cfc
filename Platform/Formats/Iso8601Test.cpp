/*
 * Tables of instants and texts check formatting, parsing and the way back, in several time zones
 * and at both ends of the supported years. Local formatting depends on the process's zone, so
 * those tests hold a LocalZone while they format. The later tests cover Clock, which supplies the
 * dates: its override for tests and its conversion from and to seconds since 1970.
 */
#include "Platform/Formats/Iso8601.h"
#include "Platform/Process/Clock.h"
#include "TestSupport/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <optional>

namespace {

using namespace std::chrono;

// Arguments are added up without a range check, so -1 microsecond on 1970-01-01 gives the last
// microsecond of 1969.
Date utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, long long us = 0)
{
    return Date{sys_days{year{y} / mo / d}} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}

// Switches the process's local zone for one test; the environment must be restored
// before tzset() reads it again.
class LocalZone {
public:
    explicit LocalZone(const std::string& zone)
    {
        environment_.emplace().set("TZ", zone);
        // localtime_r is not required to look at TZ again by itself, so the change has to be
        // announced.
        tzset();
    }
    ~LocalZone()
    {
        environment_.reset();
        tzset();
    }

private:
    // Optional so that the destructor can restore TZ before it calls tzset; a plain member would
    // be restored only after the destructor's body.
    std::optional<ScopedEnvironment> environment_;
};

// The 456 microseconds lie below a millisecond, so formatted text must drop them without rounding
// up.
const Date sample = utc(2024, 5, 6, 7, 8, 9, 123456);

TEST(Iso8601Test, FormatsUTC)
{
    struct Case {
        Date date;
        bool milliseconds;
        const char* text;
    };
    // The instants just before 1970 and at the end of 9999 show that fractions are rounded down:
    // rounding to the nearest would carry into the next year.
    const Case cases[] = {
        {sample, false, "2024-05-06T07:08:09Z"},
        {sample, true, "2024-05-06T07:08:09.123Z"},
        {utc(1970, 1, 1, 0, 0, 0, -1), true, "1969-12-31T23:59:59.999Z"},
        {utc(1970, 1, 1, 0, 0, 0, -1), false, "1969-12-31T23:59:59Z"},
        {Clock::distantPast(), false, "0001-01-01T00:00:00Z"},
        {utc(9999, 12, 31, 23, 59, 59, 999999), true, "9999-12-31T23:59:59.999Z"},
        {utc(2024, 2, 29, 0, 0, 0, 1000), true, "2024-02-29T00:00:00.001Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Iso8601::formatUTC(c.date, c.milliseconds), c.text);
    }
}

TEST(Iso8601Test, FormatsLocalTimeWithTheZoneOffset)
{
    struct Case {
        const char* zone;
        Date date;
        const char* text;
    };
    // The last two cases leave the years 1 to 9999 when shifted to local time, so UTC text is
    // expected in spite of the zone. The New York cases show the summer and the winter offset, and
    // one that moves the date back into the previous year.
    const Case cases[] = {
        {"UTC", sample, "2024-05-06T07:08:09.123Z"},
        {"Asia/Kolkata", sample, "2024-05-06T12:38:09.123+05:30"},
        {"America/New_York", sample, "2024-05-06T03:08:09.123-04:00"},
        {"America/New_York", utc(2024, 1, 1, 3, 0, 0), "2023-12-31T22:00:00.000-05:00"},
        {"America/St_Johns", utc(2024, 1, 1), "2023-12-31T20:30:00.000-03:30"},
        {"Asia/Kolkata", utc(9999, 12, 31, 23), "9999-12-31T23:00:00.000Z"},
        {"America/New_York", Clock::distantPast(), "0001-01-01T00:00:00.000Z"},
    };
    for (const auto& c : cases) {
        // Lives until the end of this pass, so the zone is in force while formatLocal runs and is
        // restored before the next case.
        LocalZone zone(c.zone);
        EXPECT_EQ(Iso8601::formatLocal(c.date), c.text) << c.zone;
    }
}

TEST(Iso8601Test, ParsesWhatItFormatsInEveryZone)
{
    const Date dates[] = {
        sample,
        utc(1970, 1, 1, 0, 0, 0, -1),
        Clock::distantPast(),
        utc(9999, 12, 31, 23, 59, 59, 999999),
        utc(2024, 3, 10, 7, 30), // the hour New York skips
        utc(2024, 11, 3, 5, 30), // the hour New York repeats
    };
    // The zones cover no offset, a half-hour offset, a one-hour summer shift and, for Lord Howe, a
    // shift of only half an hour.
    for (const char* zoneName : {"UTC", "Asia/Kolkata", "America/New_York", "Australia/Lord_Howe"}) {
        LocalZone zone(zoneName);
        for (const Date date : dates) {
            const auto text = Iso8601::formatUTC(date, false);
            // The text carries less than the instant does, so the expected value is floored to the
            // same precision.
            EXPECT_EQ(Iso8601::parse(text), floor<seconds>(date)) << text;
            const auto precise = Iso8601::formatUTC(date, true);
            EXPECT_EQ(Iso8601::parse(precise), floor<milliseconds>(date)) << precise;
            const auto local = Iso8601::formatLocal(date);
            // The offset keeps repeated hours apart: 05:30 UTC on the November date is 01:30-04:00
            // in New York, while an hour later the clock reads 01:30 again, but with -05:00.
            EXPECT_EQ(Iso8601::parse(local), floor<milliseconds>(date)) << zoneName << " " << local;
        }
    }
}

TEST(Iso8601Test, Parses)
{
    struct Case {
        const char* text;
        std::optional<Date> date;
    };
    // The valid forms come first, covering fractions of several lengths, each way to write an
    // offset and leap days. The rest each break one rule, such as a missing zone, a lowercase z, a
    // one-digit field or a day the month does not have. 1900 has no leap day although 2000 does.
    const Case cases[] = {
        {"2024-05-06T07:08:09Z", utc(2024, 5, 6, 7, 8, 9)},
        {"2024-05-06T07:08:09.1Z", utc(2024, 5, 6, 7, 8, 9, 100000)},
        {"2024-05-06T07:08:09.123456789Z", utc(2024, 5, 6, 7, 8, 9, 123456)},
        {"2024-05-06T07:08:09.1234567891234Z", utc(2024, 5, 6, 7, 8, 9, 123456)},
        {"2024-05-06T12:38:09+05:30", utc(2024, 5, 6, 7, 8, 9)},
        {"2024-05-06T12:38:09.5+0530", utc(2024, 5, 6, 7, 8, 9, 500000)},
        {"2024-05-06T02:08:09-05", utc(2024, 5, 6, 7, 8, 9)},
        {"2024-05-06T07:08:09-00:00", utc(2024, 5, 6, 7, 8, 9)},
        {"2024-02-29T00:00:00Z", utc(2024, 2, 29)},
        {"2000-02-29T00:00:00Z", utc(2000, 2, 29)},
        {"0001-01-01T00:00:00Z", Clock::distantPast()},
        {"2024-12-31T23:59:59.999999Z", utc(2024, 12, 31, 23, 59, 59, 999999)},
        {"2024-05-06T07:08:09", std::nullopt},
        {"2024-05-06T07:08:09Zjunk", std::nullopt},
        {"2024-05-06T07:08:09Z ", std::nullopt},
        {" 2024-05-06T07:08:09Z", std::nullopt},
        {"2024-05-06T07:08:09z", std::nullopt},
        {"2024-05-06 07:08:09Z", std::nullopt},
        {"2024-05-06T07:08:09.Z", std::nullopt},
        {"2024-05-06T07:08Z", std::nullopt},
        {"2024-5-06T07:08:09Z", std::nullopt},
        {"2024-05-06T07:08:09+5:30", std::nullopt},
        {"2024-05-06T07:08:09+05:3", std::nullopt},
        {"2024-05-06T07:08:09+05:", std::nullopt},
        {"2024-05-06T07:08:09+24:00", std::nullopt},
        {"2024-05-06T07:08:09+05:60", std::nullopt},
        {"2024-13-06T07:08:09Z", std::nullopt},
        {"2024-00-06T07:08:09Z", std::nullopt},
        {"2024-02-30T07:08:09Z", std::nullopt},
        {"2023-02-29T07:08:09Z", std::nullopt},
        {"1900-02-29T07:08:09Z", std::nullopt},
        {"2024-04-31T07:08:09Z", std::nullopt},
        {"2024-05-00T07:08:09Z", std::nullopt},
        {"2024-05-06T24:00:00Z", std::nullopt},
        {"2024-05-06T07:60:09Z", std::nullopt},
        {"2024-05-06T07:08:60Z", std::nullopt},
        {"2024-05-06T07:08:-9Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Iso8601::parse(c.text), c.date) << c.text;
    }
}

TEST(Iso8601Test, ParsesWholeSecondsOnly)
{
    EXPECT_EQ(Iso8601::parseWholeSeconds("2025-01-31T09:30:00Z"), utc(2025, 1, 31, 9, 30));
    EXPECT_EQ(Iso8601::parseWholeSeconds("2025-01-31T10:30:00+01:00"), utc(2025, 1, 31, 9, 30));
    // Even a fraction of zero is refused: the form of the text decides, not its value.
    EXPECT_EQ(Iso8601::parseWholeSeconds("2025-01-31T09:30:00.000Z"), std::nullopt);
    EXPECT_EQ(Iso8601::parseWholeSeconds("2025-01-31T09:30:00.5+01:00"), std::nullopt);
    EXPECT_EQ(Iso8601::parseWholeSeconds("2025-01-31T09:30:00.Z"), std::nullopt);
    EXPECT_EQ(Iso8601::parseWholeSeconds("2025-01-31T09:30Z"), std::nullopt);
}

TEST(ClockTest, OverrideReplacesNowForItsLifetime)
{
    {
        // The inner block ends the override, so the check after it must see the system clock
        // again.
        Clock::Override override([] { return sample; });
        EXPECT_EQ(Clock::now(), sample);
    }
    const auto system = floor<microseconds>(system_clock::now());
    // The two clock readings happen at different moments, so a minute of difference is allowed;
    // the sample from 2024 would be far outside it.
    EXPECT_LT(abs(Clock::now() - system), minutes{1});
}

TEST(ClockTest, ConvertsSecondsSince1970)
{
    struct Case {
        double seconds;
        Date date;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    // Seconds are rounded to the nearest microsecond, so 1.0000004 drops to 1000000 and 1.0000006
    // rises to 1000001. Values beyond either end, infinities included, are held at the first or
    // last supported instant, and NaN gives the earliest.
    const Case cases[] = {
        {0, utc(1970, 1, 1)},
        {1715000000.123456, Date{microseconds{1715000000123456}}},
        {1.0000004, Date{microseconds{1000000}}},
        {1.0000006, Date{microseconds{1000001}}},
        {-0.000001, Date{microseconds{-1}}},
        {-1.5, Date{microseconds{-1500000}}},
        {-62135596800, Clock::distantPast()},
        {-1e300, Clock::distantPast()},
        {-infinity, Clock::distantPast()},
        {std::nan(""), Clock::distantPast()},
        {1e300, utc(9999, 12, 31, 23, 59, 59, 999999)},
        {infinity, utc(9999, 12, 31, 23, 59, 59, 999999)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Clock::fromSecondsSince1970(c.seconds), c.date) << c.seconds;
    }
    for (const Date date : {sample, utc(1970, 1, 1, 0, 0, 0, -1), Clock::distantPast()}) {
        // A double cannot hold most microsecond values exactly, but near the sample its steps are
        // about a quarter of a microsecond, so rounding finds the same instant again.
        EXPECT_EQ(Clock::fromSecondsSince1970(Clock::secondsSince1970(date)), date);
    }
}

} // namespace
