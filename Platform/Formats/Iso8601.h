// ISO-8601 internet date-time text: the timestamps of every shared file and row.
#pragma once

#include "Platform/Process/Clock.h"

#include <optional>
#include <string>
#include <string_view>

namespace Iso8601 {

// "2024-05-06T07:08:09Z", or "2024-05-06T07:08:09.123Z" with milliseconds.
std::string formatUTC(Date date, bool milliseconds);

// Local time of the process's zone with milliseconds: "2024-05-06T09:08:09.123+02:00",
// with "Z" when the zone's offset is zero.
std::string formatLocal(Date date);

// Reads both forms above: fractions optional (any number of digits), "Z" or "+hh:mm"
// ("+hhmm" and "+hh" too). Anything else, including trailing text, gives nothing.
std::optional<Date> parse(std::string_view text);

// As parse, but only whole seconds: text with a fraction gives nothing, as it does for
// peers that read a file in the exact form its writer uses.
std::optional<Date> parseWholeSeconds(std::string_view text);

} // namespace Iso8601
