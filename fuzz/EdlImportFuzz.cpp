// A marker EDL exported from Resolve, read back for its comments. The first byte picks
// the timeline's frame rate, the first line is its start timecode, the rest the EDL.

#include "Resolve/Review/ResolveEdlImport.h"
#include "fuzz/FuzzInput.h"

#include <iterator>

namespace {

constexpr double rates[] = {23.976, 24, 25, 29.97, 30, 48, 50, 59.94, 60, 120};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const double fps = rates[data[0] % std::size(rates)];
    const auto [start, edl] = FuzzInput::splitAt(FuzzInput::text(data + 1, size - 1), '\n');
    ResolveEdlImport::parseEdlComments(edl, start, fps);
    ResolveEdlImport::timecodeToSeconds(start, fps);
    ResolveEdlImport::isValidTimecode(start);
    return 0;
}
