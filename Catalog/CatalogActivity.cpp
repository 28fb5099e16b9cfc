#include "Catalog/CatalogActivity.h"

#include "Catalog/CatalogDatabase.h"
#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Formats/Text.h"
#include "Platform/Process/Clock.h"
#include "Platform/Process/MainThread.h"

#include <charconv>
#include <cmath>
#include <thread>

namespace CatalogActivity {

namespace {

constexpr auto markDuration = std::chrono::seconds(2);
constexpr double idleWindow = 2.5;

// The shortest decimal text that reads back as the same double, always with a
// fraction ("1715000000.0").
std::string decimalText(double value)
{
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
    std::string text(buffer, end);
    if (text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::optional<double> finiteNumber(std::string_view text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::string userActivePath(const CatalogDatabase& catalog)
{
    return Paths::join(Paths::parent(catalog.path()), "user-active");
}

void noteUserActivity(CatalogDatabase& catalog)
{
    const Date deadline = Clock::now() + markDuration;
    {
        std::lock_guard lock(catalog.userActiveLock);
        catalog.userActiveUntil = deadline;
    }
    // Other processes only see the file; a failed write leaves them the older mark.
    Files::atomicReplace(userActivePath(catalog), decimalText(Clock::secondsSince1970(Clock::now())));
}

bool isUserActive(CatalogDatabase& catalog, double within)
{
    {
        std::lock_guard lock(catalog.userActiveLock);
        if (Clock::now() < catalog.userActiveUntil) {
            return true;
        }
    }
    std::string contents;
    if (!Files::readAll(userActivePath(catalog), contents)) {
        return false;
    }
    const std::optional<double> stamp = finiteNumber(Text::trim(contents));
    if (!stamp) {
        return false;
    }
    const double age = Clock::secondsSince1970(Clock::now()) - *stamp;
    return age < within && age >= -within;
}

void waitUntilUserIdle(CatalogDatabase& catalog, const std::function<bool()>& stopWaiting)
{
    if (isMainThread()) {
        return;
    }
    while (isUserActive(catalog, idleWindow) && !(stopWaiting && stopWaiting())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
}

} // namespace CatalogActivity
