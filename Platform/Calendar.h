// A Gregorian calendar in a given time zone: which day and hour a point in time falls on
// there. A value, cheap to copy; callers that bucket times by day take one so that tests
// and users can choose the zone.
#pragma once

#include "Platform/Clock.h"

#include <optional>
#include <string>
#include <string_view>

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

    // The process's time zone (TZ, else the system's).
    static Calendar current();
    // An IANA zone ("UTC", "Europe/Berlin"); nothing for a zone ICU does not know.
    static std::optional<Calendar> named(std::string_view zoneId);

    Components components(Date date) const;
    const std::string& zoneId() const { return zoneId_; }

private:
    explicit Calendar(std::string zoneId);
    std::string zoneId_;
};
