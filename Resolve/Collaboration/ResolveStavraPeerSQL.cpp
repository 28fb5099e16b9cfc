/*
 * Builds the statements for finding, joining, polling and leaving a project, and turns the replies
 * into typed values. The usual path is findSQL and parseFind, then heartbeatSQL without a
 * position, whose "M" line parsePoll returns as startAfter. Later heartbeats or eventsSQL take a
 * position and bring "E" lines, which parsePoll decodes and delivery sorts into things to relay
 * and timelines to reload; its lastId can serve as the next position. No state is held here, so
 * the caller keeps that position. The script in ensureEventsSQL has to have run before a statement
 * that reads the mailbox.
 */
#include "Resolve/Collaboration/ResolveStavraPeerSQL.h"

#include "Platform/Formats/DecimalText.h"
#include "Platform/Formats/Text.h"
#include "Resolve/Collaboration/ResolvePeerProtocol.h"
#include "Resolve/Collaboration/ResolvePeerText.h"

#include <algorithm>
#include <cmath>

namespace ResolveStavraPeerSQL {

using ResolvePeerText::isId;
using ResolvePeerText::isSysId;

// Rising ids from the sequence serve as reading positions, and the index on project and id matches
// the filter and order used by eventLines.
const std::string_view ensureEventsSQL = R"(CREATE SCHEMA IF NOT EXISTS stavra;
CREATE TABLE IF NOT EXISTS stavra.peer_events (
  id bigserial PRIMARY KEY,
  created_at timestamptz NOT NULL DEFAULT now(),
  project_id text NOT NULL,
  kind text NOT NULL,
  sequence_id text,
  saved_time bigint,
  text text
);
CREATE INDEX IF NOT EXISTS peer_events_project_idx ON stavra.peer_events (project_id, id);)";

namespace {

// The project's SysIds tokens other than the peer's, as an array in their order: empty
// elements and every "<peer>_<digits>" token dropped whole. Rebuilding the list this way
// leaves no stray comma behind and never cuts into another client's token that merely
// ends with the peer's SysId.
std::string otherTokens(std::string_view peerSysId)
{
    // For peer ABCD, "ABCD_5,XABCD_6,,ABCD_7" leaves only "XABCD_6". The SysId goes into a regular
    // expression unescaped, so callers must have passed it through isSysId, which admits no
    // special character. A null column counts as an empty list.
    return "ARRAY(SELECT t FROM unnest(string_to_array(coalesce(\"SysIds\", ''), ',')) WITH ORDINALITY AS s(t, n)\n"
           "                     WHERE t <> '' AND t !~ '^" + std::string(peerSysId) + "_[0-9]+$' ORDER BY n)";
}

// "E" lines of the project's mailbox after a position. Kind and sequence id travel as
// hex like the text, so no mailbox value can break a line and forge another.
std::string eventLines(std::string_view projectId, int64_t afterEventId, std::string_view extraFrom)
{
    // The row has six fields: tag, id, kind, sequence id, saved time and text, the count and order
    // parsePoll and parseEvent rely on. The project id must already have passed isId. extraFrom is
    // added to the FROM list and must yield exactly one row, or events would be repeated or lost.
    return "SELECT 'E|' || e.id || '|' || encode(convert_to(e.kind, 'UTF8'), 'hex')\n"
           "       || '|' || encode(convert_to(coalesce(e.sequence_id, ''), 'UTF8'), 'hex') || '|' || coalesce(e.saved_time, 0)\n"
           "       || '|' || encode(convert_to(coalesce(e.text, ''), 'UTF8'), 'hex')\n"
           "  FROM stavra.peer_events e" + std::string(extraFrom) + "\n"
           " WHERE e.project_id = '" + std::string(projectId) + "' AND e.id > " + std::to_string(afterEventId) + "\n"
           " ORDER BY e.id LIMIT 200;";
}

// Whole seconds since 1970, truncated toward zero; nothing for a time SQL cannot carry.
std::optional<int64_t> wholeSeconds(double now)
{
    // 2^63 is exact as a double while the largest int64_t is not, so the upper test uses >= and
    // the lower one <. Both come before the cast, which is undefined for a value out of range.
    // 1700000000.9 gives 1700000000 and -1.5 gives -1.
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (!std::isfinite(now)) return std::nullopt;
    const double seconds = std::trunc(now);
    if (seconds < -limit || seconds >= limit) return std::nullopt;
    return static_cast<int64_t>(seconds);
}

template <typename Out>
void appendOnce(std::vector<Out>& list, const Out& value)
{
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// Expects at least six fields, which parsePoll checks first. A line that breaks a rule of its
// kind, or has an unknown kind, gives nothing.
std::optional<Event> parseEvent(const std::vector<std::string_view>& f)
{
    const auto id = DecimalText::signedInteger(f[1]);
    const auto kind = unhex(f[2]);
    const auto sequenceId = unhex(f[3]);
    if (!id || !kind || !sequenceId) return std::nullopt;
    if (*kind == "markers") {
        // The saved time is read for this kind alone; a bad number there does not spoil the
        // others.
        const auto savedTime = DecimalText::signedInteger(f[4]);
        if (!isId(*sequenceId) || !savedTime) return std::nullopt;
        return MarkersEvent{*id, *sequenceId, *savedTime};
    }
    if (*kind == "timeline") {
        if (!isId(*sequenceId)) return std::nullopt;
        return TimelineEvent{*id, *sequenceId};
    }
    if (*kind == "items") {
        // For item changes the text column carries the timeline id, so it must pass the identifier
        // rule too.
        const auto timelineId = unhex(f[5]);
        if (!isId(*sequenceId) || !timelineId || !isId(*timelineId)) return std::nullopt;
        return ItemsEvent{*id, *sequenceId, *timelineId};
    }
    if (*kind == "log") {
        auto text = unhex(f[5]);
        if (!text || text->empty()) return std::nullopt;
        return LogEvent{*id, std::move(*text)};
    }
    return std::nullopt;
}

} // namespace

int64_t eventId(const Event& event)
{
    // Works for every kind because each struct has an int64_t id; a new alternative without one
    // will not compile.
    return std::visit([](const auto& e) { return e.id; }, event);
}

std::optional<std::string> findSQL(std::string_view localSysId)
{
    if (!isSysId(localSysId)) return std::nullopt;
    const std::string sysId(localSysId);
    // The backslash makes the underscore literal, since LIKE would otherwise match any character
    // there. The pattern still lets through a longer SysId with the same ending, such as XABCD_5
    // for ABCD, so parseFind looks for the exact token again. The parentheses confine ORDER BY and
    // LIMIT to the "L" part, and NULLS LAST is needed because PostgreSQL puts nulls first when
    // descending.
    return "SELECT 'P|' || p.\"SM_Project_id\"::text || '|' || encode(convert_to(coalesce(p.\"ProjectName\", ''), 'UTF8'), 'hex')\n"
           "       || '|' || encode(convert_to(coalesce(p.\"SysIds\", ''), 'UTF8'), 'hex')\n"
           "  FROM \"SM_Project\" p\n"
           " WHERE coalesce(p.\"IsLiveCollaborationEnabled\", false)\n"
           "   AND coalesce(p.\"SysIds\", '') LIKE '%" + sysId + "\\_%'\n"
           "UNION ALL\n"
           "(SELECT 'L|' || coalesce(encode(e.\"FieldsBlob\", 'hex'), '')\n"
           "   FROM \"Sm2SysIdEntry\" e WHERE e.\"SysId\" = '" + sysId + "'\n"
           "  ORDER BY e.\"LastSeen\" DESC NULLS LAST LIMIT 1);";
}

Found parseFind(std::string_view reply, std::string_view localSysId, double now, double maxAge)
{
    Found found;
    for (const std::string_view line : ResolvePeerText::lines(reply)) {
        const auto f = ResolvePeerText::fields(line);
        if (f[0] == "L" && f.size() >= 2) {
            // The first line that yields a port wins; one that yields none leaves room for a later
            // one.
            if (!found.resolvePort) found.resolvePort = ResolvePeerProtocol::listenPort(f[1]);
        } else if (f[0] == "P" && f.size() >= 4) {
            // SysIds travels hex-encoded like the name: a line break in it cannot forge a line.
            const auto sysIds = unhex(f[3]);
            if (!isId(f[1]) || !sysIds) continue;
            // A missing token counts as time 0, which the age test drops for any present-day
            // clock. With now 1000 and maxAge 100, 899 is too old and 900 still passes.
            const int64_t t = token(localSysId, *sysIds).value_or(0);
            if (static_cast<double>(t) < now - maxAge) continue;
            // A later project must have a strictly newer token to replace the one held, so a tie
            // keeps the earlier line. The first one accepted only needs a time that is not
            // negative.
            if (found.project ? found.project->localTokenAt >= t : t < 0) continue;
            // An undecodable name becomes empty and does not cost the project.
            found.project = OpenProject{std::string(f[1]), unhex(f[2]).value_or(""), t};
        }
    }
    return found;
}

std::optional<std::string> heartbeatSQL(std::string_view peerSysId, std::string_view projectId, int listenPort,
                                        double now, std::optional<int64_t> afterEventId, bool readEvents)
{
    const auto seconds = wholeSeconds(now);
    // All checks come before any text is built, so nothing unchecked is spliced in.
    if (!isSysId(peerSysId) || !isId(projectId) || !seconds) return std::nullopt;
    const std::string peer(peerSysId);
    const std::string project(projectId);
    const std::string time = std::to_string(*seconds);
    const auto blob = ResolvePeerProtocol::fieldsBlob(listenPort);
    const std::string blobHex =
        ResolvePeerText::hex(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
    const std::string name(peerName);
    // Counts the rows of the three writing steps. With the project present and one client entry
    // either updated or inserted, the sum is 2.
    const std::string touched = "(SELECT count(*) FROM upd) + (SELECT count(*) FROM ins) + (SELECT count(*) FROM proj)";

    std::string tail;
    // Without readEvents a position is ignored and the mailbox table is not touched.
    if (!readEvents) {
        tail = "SELECT 'N|' || " + touched + ";";
    } else if (!afterEventId) {
        // The first read returns only the newest id, or 0 for an empty mailbox, so a joining peer
        // starts after the old events.
        tail = "SELECT 'M|' || coalesce(max(e.id), 0) || '|' || (" + touched + ")\n"
               "  FROM stavra.peer_events e WHERE e.project_id = '" + project + "';";
    } else {
        // The one-row subquery brings the counts into the statement without changing the number of
        // event rows.
        tail = eventLines(project, *afterEventId, ", (SELECT " + touched + " AS n) w");
    }
    // PostgreSQL runs all three writing steps on one snapshot: either upd finds the entry or ins
    // adds it, since NOT EXISTS looks at the table as it was before. proj drops the peer's old
    // tokens and appends the new one in a single update, so repeated heartbeats do not pile them
    // up. AllSysIds is searched with commas on both sides, so ABCD is not found inside XABCD, and
    // btrim removes the leading comma left when the list was empty.
    return "WITH upd AS (\n"
           "  UPDATE \"Sm2SysIdEntry\"\n"
           "     SET \"LastSeen\" = " + time + ", \"ClientAddr\" = '127.0.0.1', \"FieldsBlob\" = decode('" + blobHex + "', 'hex'),\n"
           "         \"Name\" = '" + name + "', \"UserDefinedClientName\" = '" + name + "'\n"
           "   WHERE \"SysId\" = '" + peer + "'\n"
           "  RETURNING 1\n"
           "), ins AS (\n"
           "  INSERT INTO \"Sm2SysIdEntry\" (\"Sm2SysIdEntry_id\", \"DbType\", \"SysId\", \"Name\", \"LastSeen\", \"FieldsBlob\",\n"
           "                               \"ClientAddr\", \"UserDefinedClientName\", \"UserDefinedClientIconId\", \"ClientMachineType\")\n"
           "  SELECT gen_random_uuid(), 'Sm2SysIdEntry', '" + peer + "', '" + name + "', " + time + ", decode('" + blobHex + "', 'hex'),\n"
           "         '127.0.0.1', '" + name + "', 0, 4\n"
           "   WHERE NOT EXISTS (SELECT 1 FROM \"Sm2SysIdEntry\" WHERE \"SysId\" = '" + peer + "')\n"
           "  RETURNING 1\n"
           "), proj AS (\n"
           "  UPDATE \"SM_Project\"\n"
           "     SET \"SysIds\" = array_to_string(array_append(" + otherTokens(peer) + ", '" + peer + "_" + time + "'), ','),\n"
           "         \"AllSysIds\" = CASE WHEN (',' || coalesce(\"AllSysIds\", '') || ',') LIKE '%," + peer + ",%' THEN \"AllSysIds\"\n"
           "                            ELSE btrim(coalesce(\"AllSysIds\", '') || '," + peer + "', ',') END\n"
           "   WHERE \"SM_Project_id\" = '" + project + "'\n"
           "  RETURNING 1\n"
           ")\n" + tail;
}

std::optional<std::string> eventsSQL(std::string_view projectId, int64_t afterEventId)
{
    if (!isId(projectId)) return std::nullopt;
    // The same SELECT as the heartbeat's tail, so parsePoll reads both replies alike.
    return eventLines(projectId, afterEventId, "");
}

std::optional<std::string> leaveSQL(std::string_view peerSysId, std::string_view projectId)
{
    if (!isSysId(peerSysId) || !isId(projectId)) return std::nullopt;
    // If the peer's token was the only one, the list becomes an empty string. AllSysIds and the
    // client entry keep the peer.
    return "UPDATE \"SM_Project\"\n"
           "   SET \"SysIds\" = array_to_string(" + otherTokens(peerSysId) + ", ',')\n"
           " WHERE \"SM_Project_id\" = '" + std::string(projectId) + "';";
}

Poll parsePoll(std::string_view reply)
{
    Poll poll;
    for (const std::string_view line : ResolvePeerText::lines(reply)) {
        const auto f = ResolvePeerText::fields(line);
        if (f[0] == "M" && f.size() >= 2) {
            // A later "M" line replaces an earlier one, and an unreadable number gives 0, which is
            // distinct from no "M" line at all.
            poll.startAfter = DecimalText::signedInteger(f[1]).value_or(0);
        } else if (f[0] == "E" && f.size() >= 6) {
            // A bad event is skipped alone; the events around it are kept.
            if (auto event = parseEvent(f)) poll.events.push_back(std::move(*event));
        }
    }
    return poll;
}

Delivery delivery(const std::vector<Event>& events, std::optional<int64_t> after, bool reloadOpenTimeline)
{
    std::vector<Event> sorted = events;
    // Ids decide the order, and the stable sort keeps reply order between equal ones.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Event& a, const Event& b) { return eventId(a) < eventId(b); });
    Delivery result;
    // Starting from the old position means a poll with nothing new does not move it back.
    result.lastId = after;
    for (const Event& event : sorted) {
        const int64_t id = eventId(event);
        if (id <= after.value_or(0)) continue;
        // Runs before the kind is looked at, so item changes move the position even when they are
        // dropped. For ids 9, 3 and 5 after 4, 3 is skipped, 5 and 9 are relayed in that order,
        // and lastId becomes 9.
        result.lastId = std::max(id, result.lastId.value_or(0));
        if (const auto* items = std::get_if<ItemsEvent>(&event)) {
            if (reloadOpenTimeline) appendOnce(result.reload, items->timelineId);
        } else {
            result.relay.push_back(event);
        }
    }
    return result;
}

std::optional<int64_t> token(std::string_view sysId, std::string_view sysIds)
{
    std::optional<int64_t> largest;
    const std::string wanted = Text::lowercased(sysId);
    size_t start = 0;
    // The end of the text counts as a comma, and start then moves one past the size, which ends
    // the loop even when the last piece is empty.
    while (start <= sysIds.size()) {
        const size_t comma = std::min(sysIds.find(',', start), sysIds.size());
        const std::string_view piece = sysIds.substr(start, comma - start);
        start = comma + 1;
        // Parts between underscores, empty ones dropped: exactly a SysId and a number.
        std::vector<std::string_view> parts;
        for (size_t at = 0; at <= piece.size();) {
            const size_t underscore = std::min(piece.find('_', at), piece.size());
            if (underscore > at) parts.push_back(piece.substr(at, underscore - at));
            at = underscore + 1;
        }
        // "ABCD__-3" has the two parts ABCD and -3 and is accepted; "ABCD_5_6" has three and is
        // not.
        if (parts.size() != 2 || Text::lowercased(parts[0]) != wanted) continue;
        // The first number is compared with itself, not with 0, so a negative one can be the
        // result.
        if (const auto number = DecimalText::signedInteger(parts[1]))
            largest = std::max(*number, largest.value_or(*number));
    }
    return largest;
}

std::optional<std::string> unhex(std::string_view hex)
{
    if (hex.size() % 2 != 0) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high << 4 | low);
    }
    // UTF-8 can only be judged on the finished text, since one character may span several pairs:
    // "e282ac" is one character, and "e282" is cut short. Empty input gives empty text, not a
    // failure.
    if (!Text::isValidUTF8(bytes)) return std::nullopt;
    return bytes;
}

} // namespace ResolveStavraPeerSQL
