#include "OrvoMediaMCP/MCPAudit.h"

#include "CatalogCore/DriveHelperStatus.h"
#include "Platform/FileLock.h"
#include "Platform/Files.h"
#include "Platform/JsonRead.h"
#include "Platform/JsonWriter.h"
#include "Platform/Uuid.h"
#include "Support/StavraSupportPaths.h"

#include <algorithm>
#include <string_view>

using nlohmann::json;

namespace MCPAudit {
namespace {

constexpr size_t trimAbove = 20000;
constexpr size_t keepAfterTrim = 15000;

// Every line break a reader may meet: LF, CR, CRLF, VT, FF, NEL, LS and PS. Empty lines
// are dropped.
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    auto take = [&](size_t end, size_t breakLength) {
        if (end > start) {
            lines.push_back(text.substr(start, end - start));
        }
        start = end + breakLength;
    };
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        size_t breakLength = 0;
        if (byte == '\n' || byte == '\v' || byte == '\f') {
            breakLength = 1;
        } else if (byte == '\r') {
            breakLength = i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        } else if (text.substr(i, 2) == "\xC2\x85") {
            breakLength = 2;
        } else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
            breakLength = 3;
        }
        if (breakLength) {
            take(i, breakLength);
            i += breakLength;
        } else {
            ++i;
        }
    }
    take(text.size(), 0);
    return lines;
}

// A line as a record: trimmed of spaces and tabs, a JSON object with an "id".
std::optional<json> record(std::string_view line)
{
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
    auto object = JsonRead::parseObject(line);
    if (!object || !object->contains("id")) {
        return std::nullopt;
    }
    return object;
}

void trimIfNeeded(const std::string& path)
{
    std::string text;
    if (!Files::readAll(path, text)) {
        return;
    }
    const auto lines = splitLines(text);
    if (lines.size() <= trimAbove) {
        return;
    }
    std::string kept;
    for (auto line = lines.end() - keepAfterTrim; line != lines.end(); ++line) {
        kept.append(*line).push_back('\n');
    }
    Files::atomicReplace(path, kept);
}

} // namespace

bool appendMany(const std::vector<Move>& moves, const std::string& context)
{
    if (moves.empty()) {
        return true;
    }
    const std::string path = StavraSupportPaths::fileMovesURL();
    const std::string at = DriveHelperStatus::timestamp();
    std::string batch;
    batch.reserve(moves.size() * 200);
    for (const auto& move : moves) {
        json entry = {{"id", Uuid::random()}, {"at", at},          {"kind", "automation"},
                      {"source", move.source}, {"destination", move.destination},
                      {"status", "ok"},        {"context", context}};
        if (move.bytes) {
            entry["bytes"] = *move.bytes;
        }
        if (auto line = JsonWriter::serialize(entry)) {
            batch += *line + "\n";
        }
    }
    // One write of the whole batch at the end; a failed write leaves no partial line.
    // The lock keeps another server's append from landing between a trim's read and
    // its replace, where it would be lost.
    const FileLock lock(path + ".lock");
    if (!Files::appendAll(path, batch)) {
        return false;
    }
    trimIfNeeded(path);
    return true;
}

std::vector<json> tail(int limit)
{
    std::vector<json> records;
    std::string text;
    if (!Files::readAll(StavraSupportPaths::fileMovesURL(), text)) {
        return records;
    }
    const auto lines = splitLines(text);
    const size_t wanted = static_cast<size_t>(std::max(limit, 1));
    for (auto line = lines.rbegin(); line != lines.rend() && records.size() < wanted; ++line) {
        if (auto parsed = record(*line)) {
            records.push_back(std::move(*parsed));
        }
    }
    return records;
}

std::optional<json> find(const std::string& id)
{
    std::string text;
    if (!Files::readAll(StavraSupportPaths::fileMovesURL(), text)) {
        return std::nullopt;
    }
    for (const auto line : splitLines(text)) {
        auto parsed = record(line);
        if (parsed && (*parsed)["id"].is_string() && (*parsed)["id"].get<std::string>() == id) {
            return parsed;
        }
    }
    return std::nullopt;
}

} // namespace MCPAudit
