/*
 * Converts between instants and timestamp text without going through the C library's date parsing.
 * Formatting floors the instant to seconds, splits it into calendar fields and adds milliseconds
 * and a zone; local time first shifts the instant by the zone's offset. Parsing runs the other
 * way: a reader consumes the fields in order, the ranges are checked once all are read, and the
 * offset is subtracted to get back to UTC.
 */
#include "Platform/Formats/Iso8601.h"

#include <cstdio>
#include <ctime>

namespace {

using namespace std::chrono;

// "YYYY-MM-DDTHH:MM:SS" of the instant read as a wall clock reading.
std::string formatWallClock(sys_seconds wall)
{
    // Flooring keeps the time of day positive before 1970: one second before the epoch is day -1
    // at 23:59:59.
    const auto day = floor<days>(wall);
    const year_month_day date{day};
    const hh_mm_ss time{wall - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()));
    return text;
}

std::string formatMilliseconds(Date date)
{
    // Both sides round down, so the result stays within 0 to 999. One microsecond before 1970
    // gives -1 ms less -1000 ms, which is 999.
    const auto milliseconds = (floor<std::chrono::milliseconds>(date) - floor<seconds>(date)).count();
    char text[8];
    std::snprintf(text, sizeof text, ".%03d", static_cast<int>(milliseconds));
    return text;
}

// Reads the text left to right; every step consumes exactly what it accepts.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) { }

    bool atEnd() const { return position_ == text_.size(); }

    bool skip(char expected)
    {
        if (atEnd() || text_[position_] != expected) {
            return false;
        }
        ++position_;
        return true;
    }

    bool nextIsDigit() const { return !atEnd() && isDigit(text_[position_]); }

    // Exactly `count` digits.
    bool number(int count, int& value)
    {
        // On failure the value holds the digits read so far and the position stays behind them;
        // callers give up on the whole text then.
        value = 0;
        for (int i = 0; i < count; ++i) {
            if (!nextIsDigit()) {
                return false;
            }
            value = value * 10 + (text_[position_++] - '0');
        }
        return true;
    }

    // One or more digits of a fraction of a second, kept to the microsecond.
    bool fraction(microseconds& value)
    {
        if (!nextIsDigit()) {
            return false;
        }
        long long micros = 0;
        int digits = 0;
        // Digits after the sixth are consumed but dropped, so .123456789 becomes 123456
        // microseconds and a long fraction cannot overflow.
        for (; nextIsDigit(); ++position_, ++digits) {
            if (digits < 6) {
                micros = micros * 10 + (text_[position_] - '0');
            }
        }
        // Scales short fractions up: .1 is read as 1 and becomes 100000 microseconds.
        for (; digits < 6; ++digits) {
            micros *= 10;
        }
        value = microseconds{micros};
        return true;
    }

    char peek() const { return atEnd() ? '\0' : text_[position_]; }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    std::string_view text_;
    size_t position_ = 0;
};

// "Z", or ±hh:mm, ±hhmm, ±hh: the zone's offset ahead of UTC.
std::optional<minutes> readOffset(Reader& reader)
{
    if (reader.skip('Z')) {
        return minutes{0};
    }
    // Remembered before skip moves past it, since the sign is applied only at the end.
    const char sign = reader.peek();
    if (!reader.skip('+') && !reader.skip('-')) {
        return std::nullopt;
    }
    int hour = 0;
    int minute = 0;
    if (!reader.number(2, hour)) {
        return std::nullopt;
    }
    if (!reader.atEnd()) {
        const bool colon = reader.skip(':');
        // After a colon two minute digits are required, so "+05:" fails. Without one they are read
        // only if a digit follows; anything else is left for the caller's end check.
        if ((colon || reader.nextIsDigit()) && !reader.number(2, minute)) {
            return std::nullopt;
        }
    }
    if (hour > 23 || minute > 59) {
        return std::nullopt;
    }
    const minutes offset = hours{hour} + minutes{minute};
    return sign == '-' ? -offset : offset;
}

std::optional<Date> parseText(std::string_view text, bool allowFraction)
{
    Reader reader(text);
    int yearNumber = 0, monthNumber = 0, dayNumber = 0, hour = 0, minute = 0, second = 0;
    if (!reader.number(4, yearNumber) || !reader.skip('-') || !reader.number(2, monthNumber)
        || !reader.skip('-') || !reader.number(2, dayNumber) || !reader.skip('T')
        || !reader.number(2, hour) || !reader.skip(':') || !reader.number(2, minute)
        || !reader.skip(':') || !reader.number(2, second)) {
        return std::nullopt;
    }
    microseconds fraction{0};
    // A point is refused outright when fractions are not allowed, and otherwise needs at least one
    // digit after it.
    if (reader.skip('.') && (!allowFraction || !reader.fraction(fraction))) {
        return std::nullopt;
    }
    const auto offset = readOffset(reader);
    const year_month_day date{year{yearNumber}, month{static_cast<unsigned>(monthNumber)},
        day{static_cast<unsigned>(dayNumber)}};
    // The calendar check refuses days such as 2023-02-29, and a second of 60 is refused as well,
    // so leap seconds do not parse.
    if (!offset || !reader.atEnd() || !date.ok() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    // An offset is ahead of UTC, so it is subtracted: 12:38:09+05:30 becomes 07:08:09 UTC.
    return Date{sys_days{date}} + hours{hour} + minutes{minute} + seconds{second} + fraction - *offset;
}

} // namespace

namespace Iso8601 {

std::string formatUTC(Date date, bool milliseconds)
{
    std::string text = formatWallClock(floor<seconds>(date));
    if (milliseconds) {
        text += formatMilliseconds(date);
    }
    return text + "Z";
}

std::string formatLocal(Date date)
{
    const sys_seconds instant = floor<seconds>(date);
    const std::time_t time = instant.time_since_epoch().count();
    std::tm local{};
    if (!localtime_r(&time, &local)) {
        return formatUTC(date, true);
    }
    // Old local mean times have offsets with seconds, which the text cannot carry; the
    // whole minutes of the offset, with the wall clock to match, still name the instant.
    const minutes offset = duration_cast<minutes>(seconds{local.tm_gmtoff});
    // For example, an offset of -17762 seconds is cut to -296 minutes and written as -04:56, and
    // the wall clock is shifted by those same 296 minutes.
    const sys_seconds wall = instant + offset;
    // Near either end of the years a timestamp can show, the local reading may fall
    // outside them while the UTC reading stays inside.
    const year wallYear = year_month_day{floor<days>(wall)}.year();
    // 9999-12-31T23:00Z at +05:30 would fall in the year 10000, which does not fit four digits.
    if (wallYear < year{1} || wallYear > year{9999}) {
        return formatUTC(date, true);
    }
    std::string text = formatWallClock(wall) + formatMilliseconds(date);
    if (offset == minutes{0}) {
        return text + "Z";
    }
    // The sign is written separately, so hours and minutes come from the absolute value: -210
    // minutes gives "-03:30".
    const auto size = std::chrono::abs(offset).count();
    char zone[8];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < minutes{0} ? '-' : '+',
        static_cast<int>(size / 60), static_cast<int>(size % 60));
    return text + zone;
}

std::optional<Date> parse(std::string_view text) { return parseText(text, true); }

std::optional<Date> parseWholeSeconds(std::string_view text) { return parseText(text, false); }

} // namespace Iso8601
