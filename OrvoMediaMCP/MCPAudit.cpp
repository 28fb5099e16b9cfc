/*
 * Writes and reads the journal of executed moves. An append builds the whole batch first and hands
 * it over in one call; both readers pass the journal's lines through one parser that drops what is
 * not a record, `tail` from the end and `find` from the start. No records are held between calls,
 * so each read goes back to the journal.
 */
#include "OrvoMediaMCP/MCPAudit.h"

#include "CatalogCore/DriveHelperStatus.h"
#include "Platform/Files/JsonLinesJournal.h"
#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/Uuid.h"
#include "Support/StavraSupportPaths.h"

#include <algorithm>
#include <string_view>

using nlohmann::json;

namespace MCPAudit {
namespace {

// After a trim to 15000, another 5001 lines must come before the next one, so few appends pay for
// rewriting.
JsonLinesJournal journal() { return {StavraSupportPaths::fileMovesURL(), {20000, 15000, false}}; }

// A line as a record: trimmed of spaces and tabs, a JSON object with an "id".
std::optional<json> record(std::string_view line)
{
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    // For "\t{}  " `first` is 1 and the last kept character is at 2, which gives a length of 2.
    line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
    auto object = JsonRead::parseObject(line);
    if (!object || !object->contains("id")) {
        return std::nullopt;
    }
    return object;
}

} // namespace

bool appendMany(const std::vector<Move>& moves, const std::string& context)
{
    if (moves.empty()) {
        return true; // not even the support root is made
    }
    const std::string at = DriveHelperStatus::timestamp();
    std::vector<json> records;
    records.reserve(moves.size());
    for (const auto& move : moves) {
        json entry = {{"id", Uuid::random()}, {"at", at},          {"kind", "automation"},
                      {"source", move.source}, {"destination", move.destination},
                      {"status", "ok"},        {"context", context}};
        // A move without a size gets no "bytes" member at all, rather than a null.
        if (move.bytes) {
            entry["bytes"] = *move.bytes;
        }
        records.push_back(std::move(entry));
    }
    return journal().append(records);
}

std::vector<json> tail(int limit)
{
    std::vector<json> records;
    const auto lines = journal().records();
    if (!lines) {
        return records;
    }
    // Raised to 1 before the cast, as a negative limit would become a huge size_t.
    const size_t wanted = static_cast<size_t>(std::max(limit, 1));
    // Only parsed records count toward the limit, so skipped lines make the walk go further back.
    for (auto line = lines->rbegin(); line != lines->rend() && records.size() < wanted; ++line) {
        if (auto parsed = record(*line)) {
            records.push_back(std::move(*parsed));
        }
    }
    return records;
}

std::optional<json> find(const std::string& id)
{
    for (const auto& line : journal().records().value_or(std::vector<std::string>{})) {
        auto parsed = record(line);
        // The type is checked first because get<std::string>() throws on an id such as a number,
        // which record() lets through.
        if (parsed && (*parsed)["id"].is_string() && (*parsed)["id"].get<std::string>() == id) {
            return parsed;
        }
    }
    return std::nullopt;
}

} // namespace MCPAudit
