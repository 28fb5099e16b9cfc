// The journal of newly landed files: the drive agent appends one JSON line per file,
// the main application reads from a cursor that it keeps in a companion file. Past
// 30000 lines the journal keeps its newest 20000 and moves the cursor back by the
// number dropped, so a reader keeps its place. No operation reports an error.
//
// Lines end at "\n" only; a line that is not UTF-8 is passed over and not counted. The
// cursor counts the lines that are neither empty nor passed over.
//
// Appends, trims, readNew and every cursor write hold an flock on lockURL(), so a
// reader never meets part of a batch and a trim never falls between a read and the
// cursor update that follows it. A reader calls readNew() and, once it has handled the
// lines, advanceCursor() with what readNew returned: a trim in between, which may have
// dropped lines the reader already holds, is accounted for.
#pragma once

#include "CatalogCore/LandedEvent.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace LandedEvents {

// <support root>/orvo-landed-events.jsonl, .cursor and the journal's lock file.
std::string journalURL();
std::string cursorURL();
std::string lockURL();
// <support root>/orvo-landed-events.trimmed: how many lines trims have dropped from
// the journal so far, which tells a reader how far its lines moved since it read them.
std::string trimmedURL();

// Adds one line per event in one write at the end of the journal, then trims it when
// it holds more than 30000 lines. An empty list touches nothing.
void append(const std::vector<LandedEvent>& events);

struct NewLines {
    std::vector<std::string> lines; // the unread lines, empty and unreadable ones left out
    int64_t cursor = 0;             // the index of the first of them, not the next position
    int64_t trimmed = 0;            // lines trims had dropped when these were read
};
// Nothing when there is nothing new or the journal cannot be read. Never moves the cursor.
std::optional<NewLines> readNew();

// The stored cursor; 0 when missing, unreadable or negative.
int64_t readCursor();
// Stores the cursor as it is.
void setCursor(int64_t cursor);
// Moves the stored cursor just past the handled lines, wherever the trims since
// readNew have moved them, and never past the journal's last line.
void advanceCursor(const NewLines& handled);

} // namespace LandedEvents
