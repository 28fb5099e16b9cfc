// The SQL with which the product joins a live-collaboration project in DaVinci
// Resolve's PostgreSQL project library as one more client: find the project the local
// Resolve has open, register and refresh the peer, keep and read an event mailbox in
// the `stavra` schema, and withdraw; and the parsers of the replies. Nothing here runs
// SQL: the caller sends each text as one script and hands back the reply, one row of
// one text column per line ("<tag>|field|field...").
//
// Every value spliced into a statement passes an ASCII identifier rule over its whole
// text, or is a decimal integer or lower-case hex; a builder given anything else gives
// no statement, never a quoted or escaped one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ResolveStavraPeerSQL {

// The name the product's client entry carries.
inline constexpr std::string_view peerName = "Stavra";

// Creates the mailbox schema, table and index when missing; safe to run again.
extern const std::string_view ensureEventsSQL;

struct OpenProject {
    std::string id;        // SM_Project_id
    std::string name;      // ProjectName, empty when it did not decode
    int64_t localTokenAt;  // seconds since 1970 in the local SysId's token

    bool operator==(const OpenProject&) const = default;
};

struct Found {
    std::optional<OpenProject> project;
    std::optional<int> resolvePort; // the local Resolve's collaboration listen port

    bool operator==(const Found&) const = default;
};

// Mailbox events by kind; `id` is the mailbox row.
struct MarkersEvent {
    int64_t id;
    std::string sequenceId;
    int64_t savedTime;
    bool operator==(const MarkersEvent&) const = default;
};
struct TimelineEvent {
    int64_t id;
    std::string sequenceId;
    bool operator==(const TimelineEvent&) const = default;
};
struct ItemsEvent {
    int64_t id;
    std::string sequenceId;
    std::string timelineId;
    bool operator==(const ItemsEvent&) const = default;
};
struct LogEvent {
    int64_t id;
    std::string text;
    bool operator==(const LogEvent&) const = default;
};
using Event = std::variant<MarkersEvent, TimelineEvent, ItemsEvent, LogEvent>;

int64_t eventId(const Event& event);

struct Poll {
    std::vector<Event> events; // in reply order
    std::optional<int64_t> startAfter;

    bool operator==(const Poll&) const = default;
};

struct Delivery {
    std::vector<Event> relay;
    std::vector<std::string> reload; // timeline ids, each once
    std::optional<int64_t> lastId;

    bool operator==(const Delivery&) const = default;
};

// The live-collaboration projects whose SysIds hold a token of the local SysId ("P"
// lines: id, hex of the name, hex of SysIds) and the local client's newest FieldsBlob
// (one "L" line).
std::optional<std::string> findSQL(std::string_view localSysId);
// The project whose local token is newest among those not older than maxAge seconds
// (a tie keeps the earlier line), and the local Resolve's listen port.
Found parseFind(std::string_view reply, std::string_view localSysId, double now, double maxAge);

// Refreshes or creates the peer's client entry, puts its token (and only one) into the
// project's SysIds, adds it to AllSysIds, and answers with the rows touched ("N"), the
// newest mailbox id ("M", reading events without a position) or up to 200 events after
// afterEventId ("E"). `now` is seconds since 1970; it must be finite and within the
// 64-bit range.
std::optional<std::string> heartbeatSQL(std::string_view peerSysId, std::string_view projectId, int listenPort,
                                        double now, std::optional<int64_t> afterEventId, bool readEvents);
// Up to 200 "E" lines after afterEventId, in id order.
std::optional<std::string> eventsSQL(std::string_view projectId, int64_t afterEventId);
// Removes the peer's tokens from the project's SysIds; everything else stays.
std::optional<std::string> leaveSQL(std::string_view peerSysId, std::string_view projectId);

Poll parsePoll(std::string_view reply);
// The events above `after` (above 0 when absent) in id order, minus the item changes,
// which become timelines to reload (or are dropped); lastId covers all of them.
Delivery delivery(const std::vector<Event>& events, std::optional<int64_t> after, bool reloadOpenTimeline);

// The largest number among the tokens "<sysId>_<number>" of a SysIds list, the SysId
// compared ignoring case.
std::optional<int64_t> token(std::string_view sysId, std::string_view sysIds);
// The UTF-8 text of hex digits (either case); nothing for an odd length, a non-hex
// pair or invalid UTF-8.
std::optional<std::string> unhex(std::string_view hex);

} // namespace ResolveStavraPeerSQL
