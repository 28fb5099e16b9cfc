// Calendar days in the process's time zone, and their text in the user's locale
// (LC_ALL, LC_MESSAGES or LANG), as lists headed by day show them.
#pragma once

#include "Platform/Process/Clock.h"

#include <chrono>
#include <string>

namespace LocalCalendar {

// The day on which the date falls in the process's time zone (TZ, else the system's).
std::chrono::year_month_day day(Date date);

// The day in the locale's medium date style without a time: "Mar 4, 2025" in US
// English, "04.03.2025" in German. Safe to call from any thread.
std::string mediumDateText(std::chrono::year_month_day day);

// Reads the locale and time zone from the environment again, for tests that set
// them; the process otherwise reads them once.
void reloadUserSettingsForTesting();

} // namespace LocalCalendar
