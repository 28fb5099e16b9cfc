#include "Platform/Process/LocalCalendar.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>

namespace {

using namespace std::chrono;

// One formatter for the process, made on first use; ICU formatters change their own
// calendar while formatting, so every use holds the lock.
std::mutex formatterMutex;
std::unique_ptr<icu::DateFormat> sharedFormatter;

icu::DateFormat* formatterLocked()
{
    if (!sharedFormatter) {
        sharedFormatter.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
        // Days come in already placed in the local zone; formatting their midnight in
        // GMT shows them unchanged, whatever ICU takes the local zone to be.
        if (sharedFormatter) sharedFormatter->setTimeZone(*icu::TimeZone::getGMT());
    }
    return sharedFormatter.get();
}

// The locale the environment names, chosen as ICU chooses its default: the first set
// of LC_ALL, LC_MESSAGES and LANG, with C and POSIX meaning en_US_POSIX.
icu::Locale environmentLocale()
{
    std::string_view name;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            name = value;
            break;
        }
    }
    if (name.empty() || name == "C" || name == "POSIX" || name.starts_with("C.")) return icu::Locale("en_US_POSIX");
    return icu::Locale::createCanonical(std::string(name).c_str());
}

} // namespace

namespace LocalCalendar {

year_month_day day(Date date)
{
    const sys_seconds instant = floor<seconds>(date);
    const std::time_t time = instant.time_since_epoch().count();
    std::tm local{};
    if (!localtime_r(&time, &local)) return year_month_day{floor<days>(instant)};
    return year_month_day{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                          std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

std::string mediumDateText(year_month_day day)
{
    const double millisecondsSince1970 = static_cast<double>(sys_days{day}.time_since_epoch().count()) * 86400000.0;
    icu::UnicodeString text;
    {
        std::lock_guard lock(formatterMutex);
        if (icu::DateFormat* formatter = formatterLocked()) formatter->format(millisecondsSince1970, text);
    }
    if (text.isEmpty()) {
        // Without ICU's locale data the day still reads unambiguously.
        char iso[16];
        std::snprintf(iso, sizeof iso, "%04d-%02u-%02u", static_cast<int>(day.year()),
                      static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
        return iso;
    }
    std::string result;
    return text.toUTF8String(result);
}

void reloadUserSettingsForTesting()
{
    tzset();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(environmentLocale(), status);
    std::lock_guard lock(formatterMutex);
    sharedFormatter.reset();
}

} // namespace LocalCalendar
