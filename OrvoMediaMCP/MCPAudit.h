// The move journal, file-moves.jsonl in the support folder: one JSON line per executed
// rename, move, trash or undo, shared with the main application. It feeds moves_audit
// and makes moves undoable by record id.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace MCPAudit {

struct Move {
    std::string source;
    std::string destination;
    std::optional<uint64_t> bytes;
};

// Appends one record per move, all with the same "at", in one write at the end of the
// file, then trims the journal to its newest 15000 records once it holds more than 20000
// lines. Returns false when the batch could not be written (an empty list writes nothing
// and succeeds); the caller decides what a lost record means for its reply.
bool appendMany(const std::vector<Move>& moves, const std::string& context);

// At most `limit` records (at least 1), newest first; lines that are not JSON objects
// with an "id" (or nest too deeply, or are not UTF-8) are skipped.
std::vector<nlohmann::json> tail(int limit);

// The oldest record whose "id" is exactly this text.
std::optional<nlohmann::json> find(const std::string& id);

} // namespace MCPAudit
