#include "Platform/Process/Clock.h"

#include <cmath>
#include <memory>
#include <mutex>

namespace {

using std::chrono::microseconds;

std::mutex overrideMutex;
std::shared_ptr<const std::function<Date()>> installedNow;

// The latest instant an ISO-8601 timestamp can show: 9999-12-31T23:59:59.999999Z.
constexpr Date distantFuture{microseconds{253402300799LL * 1000000 + 999999}};

} // namespace

namespace Clock {

Date now()
{
    std::shared_ptr<const std::function<Date()>> replacement;
    {
        std::lock_guard lock(overrideMutex);
        replacement = installedNow;
    }
    // Called outside the lock so a replacement may itself ask for the time.
    if (replacement) {
        return (*replacement)();
    }
    return std::chrono::floor<microseconds>(std::chrono::system_clock::now());
}

Date distantPast()
{
    return Date{microseconds{-62135596800LL * 1000000}};
}

double secondsSince1970(Date date)
{
    return static_cast<double>(date.time_since_epoch().count()) / 1e6;
}

Date fromSecondsSince1970(double seconds)
{
    // Garbage in a stored file must not become undefined behaviour: NaN means "never",
    // and values beyond the years a timestamp can show stick to the nearest end.
    if (std::isnan(seconds) || seconds <= secondsSince1970(distantPast())) {
        return distantPast();
    }
    if (seconds >= secondsSince1970(distantFuture)) {
        return distantFuture;
    }
    // Whole seconds and the fraction apart, so rounding works on the exact fraction.
    const double whole = std::floor(seconds);
    const auto fraction = std::llround((seconds - whole) * 1e6);
    return Date{microseconds{static_cast<long long>(whole) * 1000000 + fraction}};
}

Override::Override(std::function<Date()> now)
{
    auto replacement = std::make_shared<const std::function<Date()>>(std::move(now));
    std::lock_guard lock(overrideMutex);
    installedNow = std::move(replacement);
}

Override::~Override()
{
    std::lock_guard lock(overrideMutex);
    installedNow.reset();
}

} // namespace Clock
