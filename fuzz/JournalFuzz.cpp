// The JSON-lines journals: the move journal (tail, find), the landed-events journal
// with its cursor and trim count (read, then the cursor moved past what was read), and
// an append with its trim onto whatever the file held. The input up to its first NUL is
// the journal; the text after it, split at the next NUL, is the cursor file and the
// trim-count file.

#include "CatalogCore/LandedEvent.h"
#include "CatalogCore/LandedEvents.h"
#include "OrvoMediaMCP/MCPAudit.h"
#include "Platform/Files/JsonLinesJournal.h"
#include "Platform/Formats/JsonRead.h"
#include "Support/StavraSupportPaths.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzSandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSandbox::home();
    const auto [journal, companions] = FuzzInput::splitAt(FuzzInput::text(data, size), '\0');
    const auto [cursor, trimmed] = FuzzInput::splitAt(companions, '\0');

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
