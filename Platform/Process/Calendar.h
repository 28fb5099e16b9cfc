// The calendar that tells on which day and hour a moment falls: the Gregorian calendar
// in one time zone, the process's own (TZ, else the system's) unless another is named.
// A value, cheap to copy; callers that bucket times by day take one so that tests and
// users can choose the zone.
#pragma once

#include "Platform/Process/Clock.h"

#include <chrono>
#include <memory>
#include <string>

class Calendar {
public:
    struct Components {
        int year = 0;
        int month = 0; // 1...12
        int day = 0;   // 1...31
        int hour = 0;  // 0...23
        int minute = 0;

        bool operator==(const Components&) const = default;
    };

    // The process's time zone, as LocalCalendar reads it.
    static Calendar current();
    // An IANA time zone ("Europe/Berlin"); a name ICU does not know means GMT.
    static Calendar inTimeZone(const std::string& zoneId);

    std::chrono::year_month_day day(Date date) const;
    Components components(Date date) const;

private:
    struct Zone;
    explicit Calendar(std::shared_ptr<const Zone> zone)
        : zone_(std::move(zone))
    {
    }
    // The wall-clock time of the zone, as a time point of its own.
    std::chrono::sys_time<std::chrono::milliseconds> local(Date date) const;

    std::shared_ptr<const Zone> zone_; // none: the process's zone
};
