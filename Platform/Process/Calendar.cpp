/*
 * Shifts an instant by the UTC offset of one zone and reads the shifted time as if it were UTC, so
 * plain calendar arithmetic gives local fields. Both day() and components() go through local(),
 * which asks the C library when no zone is held and ICU otherwise.
 */
#include "Platform/Process/Calendar.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <ctime>

struct Calendar::Zone {
    std::unique_ptr<const icu::TimeZone> timeZone;
};

Calendar Calendar::current()
{
    return Calendar(nullptr);
}

Calendar Calendar::inTimeZone(const std::string& zoneId)
{
    auto zone = std::make_shared<Zone>();
    zone->timeZone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId)));
    return Calendar(std::move(zone));
}

std::chrono::sys_time<std::chrono::milliseconds> Calendar::local(Date date) const
{
    using namespace std::chrono;
    // Floor, not truncation, so an instant before 1970 rounds to the earlier millisecond: -0.5 ms
    // becomes -1.
    const auto utc = floor<milliseconds>(date);
    if (!zone_ || !zone_->timeZone) {
        const time_t seconds = static_cast<time_t>(floor<std::chrono::seconds>(date).time_since_epoch().count());
        std::tm fields{};
        localtime_r(&seconds, &fields);
        return sys_time<milliseconds>(utc.time_since_epoch()) + std::chrono::seconds{fields.tm_gmtoff};
    }
    int32_t rawOffset = 0;
    int32_t daylightOffset = 0;
    UErrorCode status = U_ZERO_ERROR;
    // The false says the time is UTC, not local. Both offsets come in milliseconds, for Berlin in
    // summer 3600000 + 3600000, two hours.
    zone_->timeZone->getOffset(static_cast<double>(utc.time_since_epoch().count()), false, rawOffset, daylightOffset,
                               status);
    if (U_FAILURE(status)) rawOffset = daylightOffset = 0;
    return sys_time<milliseconds>(utc.time_since_epoch()) + milliseconds{rawOffset + daylightOffset};
}

std::chrono::year_month_day Calendar::day(Date date) const
{
    return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(local(date))};
}

Calendar::Components Calendar::components(Date date) const
{
    using namespace std::chrono;
    const auto time = local(date);
    // Floor keeps the rest between 0 and 24 hours before 1970 too.
    const auto midnight = floor<days>(time);
    const year_month_day ymd{midnight};
    const hh_mm_ss clock{time - midnight};
    return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(clock.hours().count()),
            static_cast<int>(clock.minutes().count())};
}
