#include "Platform/Calendar.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <ctime>
#include <memory>

namespace {

std::unique_ptr<icu::TimeZone> zoneFor(const std::string& zoneId)
{
    if (zoneId.empty()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone());
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId)));
}

} // namespace

Calendar::Calendar(std::string zoneId)
    : zoneId_(std::move(zoneId))
{
}

Calendar Calendar::current()
{
    return Calendar("");
}

std::optional<Calendar> Calendar::named(std::string_view zoneId)
{
    const std::string id(zoneId);
    const auto zone = zoneFor(id);
    if (!zone || *zone == icu::TimeZone::getUnknown()) return std::nullopt;
    return Calendar(id);
}

Calendar::Components Calendar::components(Date date) const
{
    const auto zone = zoneFor(zoneId_);
    const int64_t milliseconds = std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch()).count();
    int32_t rawOffset = 0;
    int32_t dstOffset = 0;
    UErrorCode status = U_ZERO_ERROR;
    if (zone) zone->getOffset(static_cast<UDate>(milliseconds), false, rawOffset, dstOffset, status);
    if (U_FAILURE(status)) rawOffset = dstOffset = 0;
    const int64_t localMilliseconds = milliseconds + rawOffset + dstOffset;
    const time_t seconds = static_cast<time_t>(localMilliseconds >= 0 ? localMilliseconds / 1000
                                                                      : -((-localMilliseconds + 999) / 1000));
    std::tm fields{};
    gmtime_r(&seconds, &fields);
    return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min};
}
