// A marker EDL exported from Resolve, read back for its comments. The first byte picks
// the timeline's frame rate, the first line is its start timecode, the rest the EDL.

#include "Resolve/ResolveEdlImport.h"

#include <cstdint>
#include <string_view>

namespace {

constexpr double rates[] = {23.976, 24, 25, 29.97, 30, 48, 50, 59.94, 60, 120};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const double fps = rates[data[0] % std::size(rates)];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t lineEnd = std::min(rest.find('\n'), rest.size());
    const std::string_view start = rest.substr(0, lineEnd);
    ResolveEdlImport::parseEdlComments(rest.substr(std::min(lineEnd + 1, rest.size())), start, fps);
    ResolveEdlImport::timecodeToSeconds(start, fps);
    ResolveEdlImport::isValidTimecode(start);
    return 0;
}
