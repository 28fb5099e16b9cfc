// The rules that sort a flattened listing into groups: by the kind of each file (told
// from its name and folders) or by the day it was last modified.
#pragma once

#include "CatalogCore/FlattenFileKind.h"
#include "Platform/Process/Calendar.h"
#include "Platform/Process/Clock.h"

#include <optional>
#include <string>
#include <string_view>

namespace FlattenGrouping {

// The kind of the file at the path, judged by its last component and the path.
FlattenFileKind kind(std::string_view path);

// Proxies first (an ".lrv" file, a name marked "_proxy", "_lowres", "_h264" and the
// like, or any folder of the path, or the name itself, called "proxy" or "proxies"),
// then video, audio and stills by extension; everything else is other. Letter case
// never matters, and backslashes in the path separate folders too.
FlattenFileKind kind(std::string_view name, std::string_view path);

// "Today", "Yesterday" (the days the calendar places the date and now on), the day's
// medium date text in the user's locale for older and newer days, or "Unknown date".
std::string dateSection(
    std::optional<Date> modifiedAt, Date now = Clock::now(), const Calendar& calendar = Calendar::current());

// Minus the seconds since 1970, so an ascending sort puts the newest first; no date
// gives 0 and so sorts with 1970.
double dateSortKey(std::optional<Date> modifiedAt);

} // namespace FlattenGrouping
