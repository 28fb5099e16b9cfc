// The calendar that tells on which day a moment falls: the Gregorian calendar in one
// time zone, the process's own (TZ, else the system's) unless another is named.
#pragma once

#include "Platform/Clock.h"

#include <chrono>
#include <memory>
#include <string>

class Calendar {
public:
    // The process's time zone, as LocalCalendar reads it.
    static Calendar current();
    // An IANA time zone ("Europe/Berlin"); a name ICU does not know means GMT.
    static Calendar inTimeZone(const std::string& zoneId);

    std::chrono::year_month_day day(Date date) const;

private:
    struct Zone;
    explicit Calendar(std::shared_ptr<const Zone> zone)
        : zone_(std::move(zone))
    {
    }
    std::shared_ptr<const Zone> zone_; // none: the process's zone
};
