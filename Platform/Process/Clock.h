// Wall-clock time for the whole suite, with a switch that lets tests set "now".
#pragma once

#include <chrono>
#include <functional>

// A point in time with microsecond resolution; its range reaches back to year 1,
// which the nanosecond system clock cannot.
using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

namespace Clock {

// The current time: the system clock, or the function a test installed.
Date now();

// 0001-01-01T00:00:00Z, the "never" of timestamps and activity deadlines.
Date distantPast();

// Seconds since 1970 as a double, and back (the user-active file holds such a number).
double secondsSince1970(Date date);
Date fromSecondsSince1970(double seconds);

// Installs a replacement for now() for the lifetime of the object (tests only).
class Override {
public:
    explicit Override(std::function<Date()> now);
    ~Override();
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;
};

} // namespace Clock
