#include "Platform/Calendar.h"

#include "Platform/LocalCalendar.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>


struct Calendar::Zone {
    std::unique_ptr<const icu::TimeZone> timeZone;
};

Calendar Calendar::current() { return Calendar(nullptr); }

Calendar Calendar::inTimeZone(const std::string& zoneId)
{
    auto zone = std::make_shared<Zone>();
    zone->timeZone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId)));
    return Calendar(std::move(zone));
}

std::chrono::year_month_day Calendar::day(Date date) const
{
    using namespace std::chrono;
    if (!zone_ || !zone_->timeZone) return LocalCalendar::day(date);
    const double milliseconds = static_cast<double>(floor<std::chrono::milliseconds>(date).time_since_epoch().count());
    int32_t rawOffset = 0;
    int32_t daylightOffset = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone_->timeZone->getOffset(milliseconds, false, rawOffset, daylightOffset, status);
    if (U_FAILURE(status)) rawOffset = daylightOffset = 0;
    const auto local = floor<std::chrono::milliseconds>(date) + std::chrono::milliseconds{rawOffset + daylightOffset};
    return year_month_day{floor<days>(local)};
}
