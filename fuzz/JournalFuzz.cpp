// The JSON-lines journals: the move journal (tail, find), the landed-events journal
// with its cursor and trim count (read, then the cursor moved past what was read), and
// an append with its trim onto whatever the file held. The input up to its first NUL is
// the journal; the text after it, split at the next NUL, is the cursor file and the
// trim-count file.

#include "CatalogCore/LandedEvent.h"
#include "CatalogCore/LandedEvents.h"
#include "OrvoMediaMCP/MCPAudit.h"
#include "Platform/JsonLinesJournal.h"
#include "Platform/JsonRead.h"
#include "Support/StavraSupportPaths.h"
#include "fuzz/FuzzSandbox.h"

#include <cstdint>
#include <string_view>

namespace {

// The piece before the first NUL, and the rest after it (empty when there is none).
std::pair<std::string_view, std::string_view> split(std::string_view text)
{
    const size_t nul = text.find('\0');
    if (nul == std::string_view::npos) return {text, {}};
    return {text.substr(0, nul), text.substr(nul + 1)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSandbox::home();
    const auto [journal, companions] = split(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto [cursor, trimmed] = split(companions);

    FuzzSandbox::store(StavraSupportPaths::fileMovesURL(), journal);
    MCPAudit::tail(50);
    MCPAudit::find("m1");

    FuzzSandbox::store(LandedEvents::journalURL(), journal);
    FuzzSandbox::store(LandedEvents::cursorURL(), cursor);
    FuzzSandbox::store(LandedEvents::trimmedURL(), trimmed);
    if (const auto fresh = LandedEvents::readNew()) {
        for (const auto& line : fresh->lines) {
            if (const auto object = JsonRead::parseObject(line)) LandedEvent::fromJson(*object);
        }
        LandedEvents::advanceCursor(*fresh);
    }

    const std::string scratch = FuzzSandbox::home() + "/scratch.jsonl";
    FuzzSandbox::store(scratch, journal);
    const JsonLinesJournal small(scratch, {4, 2, false});
    small.append({{{"id", "appended"}}});
    small.records();
    return 0;
}
