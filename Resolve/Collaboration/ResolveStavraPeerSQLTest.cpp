/*
 * Checks the SQL builders and reply parsers on plain strings, without a database. Statements are
 * compared letter for letter, line breaks included, so a change to a builder's text has to be made
 * here as well. Hand-written replies then go through parseFind and parsePoll, and event lists go
 * straight to delivery. The last test covers the presence helpers, whose openingSQL also refuses
 * the bad values used for the builders.
 */
#include "Resolve/Collaboration/ResolveCollaborationPresence.h"
#include "Resolve/Collaboration/ResolvePeerText.h"
#include "Resolve/Collaboration/ResolveStavraPeerSQL.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace ResolveStavraPeerSQL;

TEST(ResolveStavraPeerSQLTest, GoldenStatements)
{
    // The raw string holds the statement's own line breaks and indents, and the backslash before
    // the underscore must arrive in the SQL as one character.
    EXPECT_EQ(*findSQL("ABCD1234"), R"(SELECT 'P|' || p."SM_Project_id"::text || '|' || encode(convert_to(coalesce(p."ProjectName", ''), 'UTF8'), 'hex')
       || '|' || encode(convert_to(coalesce(p."SysIds", ''), 'UTF8'), 'hex')
  FROM "SM_Project" p
 WHERE coalesce(p."IsLiveCollaborationEnabled", false)
   AND coalesce(p."SysIds", '') LIKE '%ABCD1234\_%'
UNION ALL
(SELECT 'L|' || coalesce(encode(e."FieldsBlob", 'hex'), '')
   FROM "Sm2SysIdEntry" e WHERE e."SysId" = 'ABCD1234'
  ORDER BY e."LastSeen" DESC NULLS LAST LIMIT 1);)");

    // Kept in a variable because the heartbeat that reads events must end in the same SELECT, with
    // one addition.
    const std::string events = R"(SELECT 'E|' || e.id || '|' || encode(convert_to(e.kind, 'UTF8'), 'hex')
       || '|' || encode(convert_to(coalesce(e.sequence_id, ''), 'UTF8'), 'hex') || '|' || coalesce(e.saved_time, 0)
       || '|' || encode(convert_to(coalesce(e.text, ''), 'UTF8'), 'hex')
  FROM stavra.peer_events e
 WHERE e.project_id = 'proj-1' AND e.id > 41
 ORDER BY e.id LIMIT 200;)";
    EXPECT_EQ(*eventsSQL("proj-1", 41), events);

    // The peer's tokens are filtered out and nothing is appended, unlike in the heartbeat.
    EXPECT_EQ(*leaveSQL("B7C4D2DDEEFF", "proj-1"), R"(UPDATE "SM_Project"
   SET "SysIds" = array_to_string(ARRAY(SELECT t FROM unnest(string_to_array(coalesce("SysIds", ''), ',')) WITH ORDINALITY AS s(t, n)
                     WHERE t <> '' AND t !~ '^B7C4D2DDEEFF_[0-9]+$' ORDER BY n), ',')
 WHERE "SM_Project_id" = 'proj-1';)");

    // All the heartbeat variants below share this part and differ only in what follows the closing
    // parenthesis. The blob ends in 0000c000, the port 49152.
    const std::string head = R"(WITH upd AS (
  UPDATE "Sm2SysIdEntry"
     SET "LastSeen" = 1700000000, "ClientAddr" = '127.0.0.1', "FieldsBlob" = decode('00000001000000010000001a005400630070004c0069007300740065006e0050006f0072007400000002000000c000', 'hex'),
         "Name" = 'Stavra', "UserDefinedClientName" = 'Stavra'
   WHERE "SysId" = 'B7C4D2DDEEFF'
  RETURNING 1
), ins AS (
  INSERT INTO "Sm2SysIdEntry" ("Sm2SysIdEntry_id", "DbType", "SysId", "Name", "LastSeen", "FieldsBlob",
                               "ClientAddr", "UserDefinedClientName", "UserDefinedClientIconId", "ClientMachineType")
  SELECT gen_random_uuid(), 'Sm2SysIdEntry', 'B7C4D2DDEEFF', 'Stavra', 1700000000, decode('00000001000000010000001a005400630070004c0069007300740065006e0050006f0072007400000002000000c000', 'hex'),
         '127.0.0.1', 'Stavra', 0, 4
   WHERE NOT EXISTS (SELECT 1 FROM "Sm2SysIdEntry" WHERE "SysId" = 'B7C4D2DDEEFF')
  RETURNING 1
), proj AS (
  UPDATE "SM_Project"
     SET "SysIds" = array_to_string(array_append(ARRAY(SELECT t FROM unnest(string_to_array(coalesce("SysIds", ''), ',')) WITH ORDINALITY AS s(t, n)
                     WHERE t <> '' AND t !~ '^B7C4D2DDEEFF_[0-9]+$' ORDER BY n), 'B7C4D2DDEEFF_1700000000'), ','),
         "AllSysIds" = CASE WHEN (',' || coalesce("AllSysIds", '') || ',') LIKE '%,B7C4D2DDEEFF,%' THEN "AllSysIds"
                            ELSE btrim(coalesce("AllSysIds", '') || ',B7C4D2DDEEFF', ',') END
   WHERE "SM_Project_id" = 'proj-1'
  RETURNING 1
)
)";
    const std::string touched = "(SELECT count(*) FROM upd) + (SELECT count(*) FROM ins) + (SELECT count(*) FROM proj)";
    // The fraction .9 is cut off, not rounded up, so the time matches the one in the shared part.
    EXPECT_EQ(*heartbeatSQL("B7C4D2DDEEFF", "proj-1", 49152, 1700000000.9, std::nullopt, false),
              head + "SELECT 'N|' || " + touched + ";");
    // The position 5 leaves no trace, because events are not asked for.
    EXPECT_EQ(*heartbeatSQL("B7C4D2DDEEFF", "proj-1", 49152, 1700000000, 5, false),
              head + "SELECT 'N|' || " + touched + ";");
    EXPECT_EQ(*heartbeatSQL("B7C4D2DDEEFF", "proj-1", 49152, 1700000000, std::nullopt, true),
              head + "SELECT 'M|' || coalesce(max(e.id), 0) || '|' || (" + touched + ")\n"
                     "  FROM stavra.peer_events e WHERE e.project_id = 'proj-1';");
    std::string eventsAfter = events;
    // "peer_events e" is 13 characters long, so the subquery lands directly after the table's
    // alias and before the line break.
    eventsAfter.replace(eventsAfter.find("peer_events e") + 13, 0, ", (SELECT " + touched + " AS n) w");
    EXPECT_EQ(*heartbeatSQL("B7C4D2DDEEFF", "proj-1", 49152, 1700000000, 41, true), head + eventsAfter);
}

TEST(ResolveStavraPeerSQLTest, HostileValuesGiveNoStatement)
{
    // Each value breaks both identifier rules, so the same list serves for SysIds and project ids.
    // 65 letters exceed both limits, and three fall short of both. The explicit length 5 keeps the
    // zero byte inside the string; without it the value would end at "ABC" and only test the
    // length.
    const std::string hostile[] = {
        "ABC'D", "AB\\CD", "ABC%", "ABC_D", "ABCD;", std::string("ABC\0D", 5), "ABCD\n", "ABCDÉ", "ABCD\u00A0",
        "ABC", std::string(65, 'A'), "", " ABCD",
    };
    for (const std::string& bad : hostile) {
        // Where a builder takes two identifiers, the other one is valid, so the refusal can only
        // come from the bad one.
        EXPECT_FALSE(findSQL(bad)) << bad;
        EXPECT_FALSE(heartbeatSQL(bad, "proj-1", 1, 0, std::nullopt, false)) << bad;
        EXPECT_FALSE(heartbeatSQL("ABCD", bad, 1, 0, 1, true)) << bad;
        EXPECT_FALSE(eventsSQL(bad, 0)) << bad;
        EXPECT_FALSE(leaveSQL(bad, "proj-1")) << bad;
        EXPECT_FALSE(leaveSQL("ABCD", bad)) << bad;
        EXPECT_FALSE(ResolveCollaborationPresence::openingSQL(bad)) << bad;
    }
    // A SysId takes no hyphen and at most 40 characters; an id takes hyphens and 64.
    EXPECT_FALSE(findSQL("AB-CD"));
    // 41 and 40 letters sit on either side of the SysId limit.
    EXPECT_FALSE(findSQL(std::string(41, 'A')));
    EXPECT_TRUE(findSQL(std::string(40, 'A')));
    // Hyphens alone satisfy the id rule, which asks for no letter or digit.
    EXPECT_TRUE(eventsSQL(std::string(64, '-'), 0));
    // 1e19 is finite but above 2^63, about 9.22e18, so it fails the range test and not the
    // finiteness test.
    for (const double now : {std::nan(""), double(INFINITY), -double(INFINITY), 1e19, -1e19})
        EXPECT_FALSE(heartbeatSQL("ABCD", "proj-1", 1, now, std::nullopt, false)) << now;
    // A time before 1970 is accepted; -1.5 becomes -1.
    EXPECT_TRUE(heartbeatSQL("ABCD", "proj-1", 1, -1.5, std::nullopt, false));
}

TEST(ResolveStavraPeerSQLTest, FindReplies)
{
    const double now = 1000;
    // With these numbers the oldest token still accepted is 900.
    const auto found = [&](std::string_view reply) { return parseFind(reply, "ABCD", now, 100); };
    EXPECT_EQ(found(""), Found{});
    // A "P" line: id, hex of the name, hex of SysIds.
    const auto p = [](std::string_view id, std::string_view nameHex, std::string_view sysIds) {
        return "P|" + std::string(id) + "|" + std::string(nameHex) + "|" + ResolvePeerText::hex(sysIds);
    };
    // Equal tokens: the earlier line is kept.
    EXPECT_EQ(found(p("proj-1", "6869", "ABCD_950") + "\n" + p("proj-2", "6869", "ABCD_950")).project->id, "proj-1");
    // The second project wins with 990 over 980, though another client's token stands before its
    // own, and CR LF counts as one line break.
    EXPECT_EQ(found(p("proj-2", "6869", "ABCD_980") + "\r\n" + p("proj-1", "6869", "XYZW_1,ABCD_990")).project->id,
              "proj-1");
    // U+2028 also separates lines. Here the newer project comes first, and the older one must not
    // replace it.
    EXPECT_EQ(found(p("proj-1", "6869", "ABCD_990") + "\u2028" + p("proj-2", "6869", "ABCD_980")).project->id, "proj-1");
    // The SysId in the token is matched ignoring case.
    EXPECT_EQ(found(p("proj-1", "6869", "abcd_990")).project->localTokenAt, 990);
    EXPECT_EQ(found(p("proj-1", "6869", "ABCD_899")).project, std::nullopt);  // too old
    EXPECT_EQ(found(p("proj-1", "6869", "XYZW_990")).project, std::nullopt);  // no token
    EXPECT_EQ(found(p("pr'j", "6869", "ABCD_990")).project, std::nullopt);    // id fails its rule
    EXPECT_EQ(found("P|proj-1|6869|ABCD_990").project, std::nullopt);         // SysIds not hex
    EXPECT_EQ(found("P|proj-1|6869|41424").project, std::nullopt);            // odd hex
    EXPECT_EQ(found(p("proj-1", "686", "ABCD_990")).project->name, "");       // odd hex
    EXPECT_EQ(found(p("proj-1", "ff", "ABCD_990")).project->name, "");        // not UTF-8
    EXPECT_EQ(found(p("proj-1", "e282ac", "ABCD_990")).project->name, "\u20AC");

    const std::string blob = "00000001000000010000001a005400630070004c0069007300740065006e0050006f0072007400000002000000c000";
    EXPECT_EQ(found("L|").resolvePort, std::nullopt);
    // The empty "L" line yields no port and does not block the next one.
    EXPECT_EQ(found("L|\nL|" + blob).resolvePort, 49152);
    // The second blob ends in c001, port 49153, and is ignored because a port has already been
    // found.
    EXPECT_EQ(found("L|" + blob + "\nL|" + blob.substr(0, blob.size() - 4) + "c001").resolvePort, 49152);
}

TEST(ResolveStavraPeerSQLTest, TokensAndHex)
{
    // Both spellings of ABCD count, which gives 5 and 7. The 9 belongs to another SysId, and x is
    // not a number.
    EXPECT_EQ(token("ABCD", "abcd_5,ABCD_7,XYZW_9,ABCD_x"), 7);
    EXPECT_EQ(token("ABCD", "XYZW_9"), std::nullopt);
    EXPECT_EQ(token("ABCD", "ABCD_5_6"), std::nullopt);
    // Empty pieces between commas are skipped, the doubled underscore leaves two parts, and a
    // negative number is still a result.
    EXPECT_EQ(token("ABCD", ",,ABCD__-3,"), -3);
    EXPECT_EQ(unhex("e282ac"), "\u20AC");
    EXPECT_EQ(unhex("E282AC"), "\u20AC");
    // The first two bytes of a three-byte character: good hex, but not valid UTF-8.
    EXPECT_EQ(unhex("e282"), std::nullopt);
    EXPECT_EQ(unhex("e"), std::nullopt);
    EXPECT_EQ(unhex("zz"), std::nullopt);
    // Empty input decodes to empty text, which columns without a value rely on.
    EXPECT_EQ(unhex(""), "");
}

TEST(ResolveStavraPeerSQLTest, PollReplies)
{
    const auto hex = [](std::string_view text) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        for (const unsigned char c : text) out += {digits[c >> 4], digits[c & 15]};
        return out;
    };
    // An "M" line without a number still gives a position, 0, where a reply with no such line
    // gives none.
    EXPECT_EQ(parsePoll("M|").startAfter, 0);
    EXPECT_EQ(parsePoll("M|41|3").startAfter, 41);
    // The last "M" line decides, even when its number cannot be read.
    EXPECT_EQ(parsePoll("M|41|3\nM|x").startAfter, 0);
    EXPECT_EQ(parsePoll("N|3"), Poll{});

    // The ids arrive as 7, 5, 6, 8 and must stay in that order, since sorting is left to delivery.
    // The log line has an empty sequence id, which its kind does not check, and 6869 is "hi".
    const std::string reply = "E|7|" + hex("markers") + "|" + hex("seq-1") + "|120|\n"
                              "E|5|" + hex("log") + "||0|6869\n"
                              "E|6|" + hex("items") + "|" + hex("seq-2") + "|0|" + hex("tl-9") + "\n"
                              "E|8|" + hex("timeline") + "|" + hex("seq-3") + "|0|\n";
    const Poll poll = parsePoll(reply);
    EXPECT_EQ(poll.events, (std::vector<Event>{MarkersEvent{7, "seq-1", 120}, LogEvent{5, "hi"},
                                               ItemsEvent{6, "seq-2", "tl-9"}, TimelineEvent{8, "seq-3"}}));

    // Each line departs from a valid event in one place and has to vanish without an error. The
    // item line fails on the quote in its timeline id, after a valid sequence id.
    const std::string skipped[] = {
        "E|7|" + hex("markers") + "|" + hex("seq-1") + "|120",          // five fields
        "E|x|" + hex("markers") + "|" + hex("seq-1") + "|120|",         // id
        "E|7|" + hex("other") + "|" + hex("seq-1") + "|120|",           // kind
        "E|7|" + hex("markers") + "|" + hex("seq") + "|120|",           // sequence id too short
        "E|7|" + hex("markers") + "|" + hex("seq-1") + "|x|",           // saved time
        "E|7|" + hex("log") + "||0|",                                    // empty log
        "E|7|" + hex("items") + "|" + hex("seq-1") + "|0|" + hex("t'x1"),
        "E|7|markers|seq-1|120|",                                        // raw kind is not hex
    };
    for (const std::string& line : skipped) EXPECT_TRUE(parsePoll(line).events.empty()) << line;

    // A line break inside a mailbox value cannot forge a line: it stays inside the hex.
    const std::string forged = "E|9|" + hex("log") + "||0|" + hex("x\nE|1|log||0|6869");
    ASSERT_EQ(parsePoll(forged).events.size(), 1u);
}

TEST(ResolveStavraPeerSQLTest, Delivery)
{
    const std::vector<Event> events = {LogEvent{9, "a"}, LogEvent{3, "b"}, TimelineEvent{5, "seq-5"}};
    // After position 4, id 3 is dropped, and 5 and 9 come out in id order although 9 came first.
    const Delivery d = delivery(events, 4, false);
    EXPECT_EQ(d.relay, (std::vector<Event>{TimelineEvent{5, "seq-5"}, LogEvent{9, "a"}}));
    EXPECT_EQ(d.lastId, 9);
    // Nothing is newer than 20, so the position stays where it was.
    EXPECT_EQ(delivery(events, 20, false).lastId, 20);
    EXPECT_EQ(delivery({}, std::nullopt, false).lastId, std::nullopt);
    // Without a position the floor is 0, and id 0 is not above it: nothing is relayed and lastId
    // stays absent.
    EXPECT_EQ(delivery({LogEvent{0, "z"}}, std::nullopt, false), Delivery{});

    // Two item changes in different sequences point to the same timeline, so one reload covers
    // both.
    const std::vector<Event> items = {ItemsEvent{4, "seq-1", "tl-1"}, ItemsEvent{6, "seq-2", "tl-1"}};
    const Delivery reload = delivery(items, std::nullopt, true);
    EXPECT_EQ(reload.reload, std::vector<std::string>{"tl-1"});
    EXPECT_TRUE(reload.relay.empty());
    EXPECT_EQ(reload.lastId, 6);
    const Delivery dropped = delivery(items, std::nullopt, false);
    EXPECT_TRUE(dropped.reload.empty() && dropped.relay.empty());
    // The dropped changes still move the position to 6, so they are not read again.
    EXPECT_EQ(dropped.lastId, 6);
}

TEST(ResolveStavraPeerSQLTest, Presence)
{
    using namespace ResolveCollaborationPresence;
    EXPECT_EQ(openingSQL("AB12"), "SET application_name = 'Resolve_AB12';\nSELECT 1;\n");
    EXPECT_EQ(openingSQL("AB1"), std::nullopt);
    EXPECT_EQ(applicationName("AB12"), "Resolve_AB12");
    // The same SysId twice, with blanks around one of them, counts as one answer.
    EXPECT_EQ(sysId("  ABCD1234 \t\nABCD1234\n"), "ABCD1234");
    // Two different SysIds are ambiguous and give none.
    EXPECT_EQ(sysId("ABCD1234\nABCD1235"), std::nullopt);
    // The line with the hyphenated word is passed over and does not make the answer ambiguous.
    EXPECT_EQ(sysId("sys-id\r\nABCD1234\r\n"), "ABCD1234");
    EXPECT_EQ(sysId(""), std::nullopt);
    EXPECT_FALSE(needsHeldSession(std::nullopt));
    // The host is recognised in upper case too; the direct database host below needs no held
    // session.
    EXPECT_TRUE(needsHeldSession("AWS-0-EU.POOLER.SUPABASE.COM"));
    EXPECT_FALSE(needsHeldSession("db.abc.supabase.co"));
}

} // namespace
