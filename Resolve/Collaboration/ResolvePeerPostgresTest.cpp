// The peer's statements and parsers against a real PostgreSQL 15, on stand-in tables
// shaped like Resolve's own, with replies read the way the main application reads them.
#include "Resolve/Collaboration/ResolvePeerProtocol.h"
#include "Resolve/Collaboration/ResolvePeerText.h"
#include "Resolve/Collaboration/ResolveStavraPeerSQL.h"
#include "TestSupport/TemporaryPostgres.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace ResolveStavraPeerSQL;

// Consists of hex digits only, as peerSysId demands; its last six, DDEEFF, make the peer's id
// B7C4D2DDEEFF.
const std::string localSysId = "0011223344556677AABBCCDDEEFF";
const std::string projectId = "7f0c7a52-3f4e-4d55-9a57-4d3c1f0e8a10";

// Gives each test its own server with empty tables, so no rows carry over from one test to
// another.
class ResolvePeerPostgresTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so run never meets an empty
        // server_.
        if (!TemporaryPostgres::available()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
        server_ = std::make_unique<TemporaryPostgres>();
        run(R"(
CREATE TABLE "SM_Project" ("SM_Project_id" uuid PRIMARY KEY, "ProjectName" text, "SysIds" text, "AllSysIds" text,
                           "IsLiveCollaborationEnabled" boolean);
CREATE TABLE "Sm2SysIdEntry" ("Sm2SysIdEntry_id" uuid PRIMARY KEY, "DbType" text, "SysId" text, "Name" text,
                              "LastSeen" bigint, "FieldsBlob" bytea, "ClientAddr" text, "UserDefinedClientName" text,
                              "UserDefinedClientIconId" integer, "ClientMachineType" integer);)");
    }

    // Returns the output unchanged, which is why expected values end in a line feed. A failing
    // statement is reported with its SQL and error text, but the test carries on.
    std::string run(const std::string& sql)
    {
        const auto result = server_->psql(sql);
        EXPECT_EQ(result.exitStatus, 0) << sql << "\n" << result.err;
        return result.out;
    }

    std::string sysIds() { return run("SELECT \"SysIds\" FROM \"SM_Project\" WHERE \"SM_Project_id\" = '" + projectId + "';"); }

    std::unique_ptr<TemporaryPostgres> server_;
};

TEST_F(ResolvePeerPostgresTest, JoinHeartbeatPollAndLeave)
{
    const std::string peer = *ResolvePeerProtocol::peerSysId(localSysId);
    const auto blob = ResolvePeerProtocol::fieldsBlob(49152);
    // The blob travels inside the SQL as hex text, which decode turns back into bytes.
    const std::string blobHex = ResolvePeerText::hex(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
    // Another client's token ends with the peer's SysId, and a stale token of the peer is
    // in the middle: only the latter may go.
    const std::string others = localSysId + "_1000,X" + peer + "_100," + peer + "_50,OTHER1_5";
    // Both projects carry the local SysId with time 1000, but only the first has live
    // collaboration enabled, so that is the one to be found.
    run("INSERT INTO \"SM_Project\" VALUES ('" + projectId + "', 'Café Spot', '" + others + "', 'OTHER1', true),"
        " ('00000000-0000-0000-0000-000000000001', 'Closed', '" + localSysId + "_1000', '', false);"
        "INSERT INTO \"Sm2SysIdEntry\" VALUES (gen_random_uuid(), 'Sm2SysIdEntry', '" + localSysId + "', 'Mac', 900,"
        " decode('" + blobHex + "', 'hex'), '10.0.0.2', 'Mac', 0, 1);");

    const Found found = parseFind(run(*findSQL(localSysId)), localSysId, 1010, 60);
    ASSERT_TRUE(found.project);
    EXPECT_EQ(*found.project, (OpenProject{projectId, "Café Spot", 1000}));
    EXPECT_EQ(found.resolvePort, 49152);

    // Run twice because the statement must also succeed when its objects already exist.
    run(std::string(ensureEventsSQL));
    run(std::string(ensureEventsSQL));

    EXPECT_EQ(run(*heartbeatSQL(peer, projectId, 50000, 2000.7, std::nullopt, false)), "N|2\n");
    // The time 2000.7 loses its fraction in the token. The stale "_50" token is gone, the other
    // client's longer token stays, and the new one goes to the end.
    EXPECT_EQ(sysIds(), localSysId + "_1000,X" + peer + "_100,OTHER1_5," + peer + "_2000\n");
    const auto poll = parsePoll(run(*heartbeatSQL(peer, projectId, 50000, 2001, std::nullopt, true)));
    // No last id was passed and no events exist yet, so the poll starts at 0, which the later poll
    // hands back as its last id.
    EXPECT_EQ(poll.startAfter, 0);
    EXPECT_TRUE(poll.events.empty());

    // The rows get ids 1 to 6 in this order. Rows 2 and 3 hide a line break and a made-up "E" line
    // in the kind and in the sequence id, and row 4 belongs to another project.
    run("INSERT INTO stavra.peer_events (project_id, kind, sequence_id, saved_time, text) VALUES"
        " ('" + projectId + "', 'markers', 'seq-1', 120, NULL),"
        " ('" + projectId + "', E'log\\nE|1|log||0|6869', NULL, NULL, 'forged kind'),"
        " ('" + projectId + "', 'timeline', E'seq-2\\nE|2|log||0|6869', NULL, NULL),"
        " ('other-project', 'log', NULL, NULL, 'not ours'),"
        " ('" + projectId + "', 'log', NULL, NULL, E'two\\nlines'),"
        " ('" + projectId + "', 'items', 'seq-3', NULL, 'tl-1');");
    const auto events = parsePoll(run(*heartbeatSQL(peer, projectId, 50000, 2002, 0, true)));
    // Only 1, 5 and 6 come through, and the line break inside the text of 5 survives intact.
    EXPECT_EQ(events.events, (std::vector<Event>{MarkersEvent{1, "seq-1", 120}, LogEvent{5, "two\nlines"},
                                                 ItemsEvent{6, "seq-3", "tl-1"}}));
    EXPECT_EQ(sysIds(), localSysId + "_1000,X" + peer + "_100,OTHER1_5," + peer + "_2002\n");
    // After three heartbeats the peer is still listed once here and has one entry row, whose
    // LastSeen is the latest time, 2002.
    EXPECT_EQ(run("SELECT \"AllSysIds\" FROM \"SM_Project\" WHERE \"SM_Project_id\" = '" + projectId + "';"),
              "OTHER1," + peer + "\n");
    EXPECT_EQ(run("SELECT count(*), max(\"LastSeen\"), max(\"ClientAddr\") FROM \"Sm2SysIdEntry\" WHERE \"SysId\" = '" + peer + "';"),
              "1|2002|127.0.0.1\n");

    // Markers and log events are relayed, while the items event becomes a reload of its timeline.
    // The last id still counts that event, so the next poll does not bring it back.
    const Delivery delivered = delivery(events.events, std::nullopt, true);
    EXPECT_EQ(delivered.relay, (std::vector<Event>{MarkersEvent{1, "seq-1", 120}, LogEvent{5, "two\nlines"}}));
    EXPECT_EQ(delivered.reload, std::vector<std::string>{"tl-1"});
    EXPECT_EQ(delivered.lastId, 6);
    EXPECT_TRUE(parsePoll(run(*eventsSQL(projectId, *delivered.lastId))).events.empty());
    // Events come strictly after the given id: after 1 there are two left, 5 and 6.
    EXPECT_EQ(parsePoll(run(*eventsSQL(projectId, 1))).events.size(), 2u);

    run(*leaveSQL(peer, projectId));
    // Leaving removes the peer's token from SysIds but keeps its entry row.
    EXPECT_EQ(sysIds(), localSysId + "_1000,X" + peer + "_100,OTHER1_5\n");
    EXPECT_EQ(run("SELECT count(*) FROM \"Sm2SysIdEntry\" WHERE \"SysId\" = '" + peer + "';"), "1\n");
}

// A project's SysIds is free text in Resolve's table: whatever it holds, it stays inside
// its own "P" line, so no project can be made up that is no row of SM_Project.
TEST_F(ResolvePeerPostgresTest, SysIdsCannotForgeAProjectLine)
{
    // Shaped like a genuine project line, with the local SysId and a later time than the real
    // token, 1009 against 1000.
    const std::string forgedLine = "P|evil|6576696c|" + localSysId + "_1009";
    // Covers characters beyond the plain line feed that a reader may also treat as the end of a
    // line.
    const std::string breaks[] = {"\n", "\r", "\r\n", "\u2028", "\u0085", "\v"};
    for (const std::string& lineBreak : breaks) {
        // Shown as hex, since the characters themselves would be invisible in a failure message.
        SCOPED_TRACE(ResolvePeerText::hex(lineBreak));
        // Emptying the table first lets each round insert the same primary keys again. The break
        // goes in as hex, so it reaches the column unaltered by the SQL text.
        run("TRUNCATE \"SM_Project\";"
            "INSERT INTO \"SM_Project\" VALUES ('" + projectId + "', 'Café Spot', '" + localSysId + "_1000', '', true),"
            " ('00000000-0000-0000-0000-000000000002', 'Other', convert_from(decode('"
            + ResolvePeerText::hex("OTHER1_5," + lineBreak + forgedLine) + "', 'hex'), 'UTF8'), '', true);");
        const Found found = parseFind(run(*findSQL(localSysId)), localSysId, 1010, 60);
        ASSERT_TRUE(found.project);
        EXPECT_EQ(*found.project, (OpenProject{projectId, "Café Spot", 1000}));
    }
}

} // namespace
