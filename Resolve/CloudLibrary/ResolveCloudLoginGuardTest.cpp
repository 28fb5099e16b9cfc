/*
 * Pins down the login checks, the login block and the status encoding with fixed inputs. The
 * shared connection helper fills in complete settings, from which the cases vary one member or a
 * few. Fingerprints are compared with the output of the sha256sum program, so that program must be
 * available where the tests run. Block times are derived from one parsed date, which keeps the
 * results independent of the real clock.
 */
#include "Resolve/CloudLibrary/ResolveCloudLoginBlock.h"
#include "Resolve/CloudLibrary/ResolveCloudLoginGuard.h"
#include "Resolve/CloudLibrary/ResolveCloudStatus.h"

#include "Platform/Formats/Iso8601.h"
#include "Platform/Formats/JsonWriter.h"
#include "Platform/Process/Subprocess.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The members outside the parameters get fixed values, so two calls with equal arguments give
// settings that differ in nothing.
ResolveCloudConnection connection(std::string host, int64_t port, std::string user, std::string password)
{
    ResolveCloudConnection settings;
    settings.workspaceId = "ws-1";
    settings.host = std::move(host);
    settings.port = port;
    settings.libraryName = "Studio Library";
    settings.dbUser = std::move(user);
    settings.dbPassword = std::move(password);
    settings.updatedAt = "2025-03-01T10:15:30Z";
    return settings;
}

// What sha256sum prints for the bytes.
std::string sha256sum(const std::string& bytes)
{
    // The bytes go in through standard input, so line feeds and non-ASCII text in a password need
    // no shell quoting.
    const auto result = Subprocess::run({"sha256sum"}, bytes);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // The tool prints the digest first and then a file name; 64 hexadecimal digits are the 32
    // bytes of a SHA-256.
    return result.out.substr(0, 64);
}

// Recomputes the digest outside the program, so a change of separator, order or letter case fails
// here even if the code stays consistent with itself.
TEST(ResolveCloudLoginGuard, FingerprintIsTheHashOfTheJoinedLogin)
{
    struct Case {
        ResolveCloudConnection settings;
        std::string joined; // host lower-cased, port, user and password on lines of their own
    };
    const Case cases[] = {
        {connection("DB.Abcd.Supabase.CO", 5432, "Postgres", "s3cret"), "db.abcd.supabase.co\n5432\nPostgres\ns3cret"},
        {connection("aws-0-eu-central-1.pooler.supabase.com", 6543, "postgres.abcd", "pa ss\nword\u00e9"),
         "aws-0-eu-central-1.pooler.supabase.com\n6543\npostgres.abcd\npa ss\nword\u00e9"},
        {connection("", 0, "", ""), "\n0\n\n"},
        {connection("H\u00d6ST", -1, "u", "p"), "h\u00f6st\n-1\nu\np"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.joined);
        const std::string fingerprint = ResolveCloudLoginGuard::fingerprint(c.settings);
        EXPECT_EQ(fingerprint, sha256sum(c.joined));
        EXPECT_EQ(fingerprint.size(), 64u);
        EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

// Changes outside host, port, user and password must leave the fingerprint alone, or an unrelated
// edit of the settings would lift a running block.
TEST(ResolveCloudLoginGuard, FingerprintFollowsOnlyTheLogin)
{
    const auto base = connection("db.abcd.supabase.co", 5432, "postgres", "secret");
    const std::string fingerprint = ResolveCloudLoginGuard::fingerprint(base);
    auto other = base;
    // Only the letter case of the host differs here, which the fingerprint evens out.
    other.host = "DB.ABCD.SUPABASE.CO";
    other.workspaceId = "ws-2";
    other.libraryName = "Other";
    other.clientP12Base64 = "AAAA";
    other.sessionUserId = "user-1";
    other.updatedAt = "later";
    EXPECT_EQ(ResolveCloudLoginGuard::fingerprint(other), fingerprint);

    // Each change is applied to a fresh copy of base, so a difference can come only from the one
    // member that was changed.
    const auto changed = [&](auto change) {
        auto settings = base;
        change(settings);
        return ResolveCloudLoginGuard::fingerprint(settings) != fingerprint;
    };
    EXPECT_TRUE(changed([](auto& s) { s.dbUser = "Postgres"; }));
    EXPECT_TRUE(changed([](auto& s) { s.dbPassword = "Secret"; }));
    EXPECT_TRUE(changed([](auto& s) { s.port = 6543; }));
    EXPECT_TRUE(changed([](auto& s) { s.host = "db.abce.supabase.co"; }));
}

TEST(ResolveCloudLoginGuard, LoginRejections)
{
    // The code 28P01 is found in either letter case and anywhere in the text, while "28P0" is one
    // character short and must not match. Refused connections and timeouts are failures of the
    // network, not of the login.
    const std::pair<const char*, bool> cases[] = {
        {"FATAL: password authentication failed for user \"postgres\"", true},
        {"FATAL:  PASSWORD AUTHENTICATION FAILED", true},
        {"server error 28P01", true},
        {"sqlstate 28p01", true},
        {"FATAL: no pg_hba.conf entry for host \"1.2.3.4\"", true},
        {"FATAL: Tenant or user not found", true},
        {"connection refused (ECONNREFUSED) to 127.0.0.1:5432", false},
        {"timeout expired", false},
        {"28P0", false},
        {"", false},
    };
    for (const auto& [message, rejection] : cases)
        EXPECT_EQ(ResolveCloudLoginGuard::isLoginRejection(message), rejection) << message;
}

TEST(ResolveCloudLoginGuard, HostAndUserPairing)
{
    const std::string direct = "The cloud library\u2019s direct host needs the plain role name, not the pooler login "
                               "\u201cpostgres.abcd\u201d.";
    const std::string pooler = "The Supabase pooler needs \u201cpostgres.<project ref>\u201d as the login, not "
                               "\u201cpostgres\u201d.";
    struct Case {
        const char* host;
        const char* user;
        std::optional<std::string> problem;
    };
    // "postgres.other" passes on the direct host because only the host's own reference, "abcd", is
    // looked for. "db..supabase.co" is exactly prefix plus suffix, 15 characters, and
    // "db.supabase.co" is one shorter; both leave no reference to compare. On the pooler host even
    // "postgres." and ".x" pass, since one dot is enough. The last hosts lack the "db." prefix,
    // the service's suffix, or both.
    const Case cases[] = {
        {"db.abcd.supabase.co", "postgres.abcd", direct},
        {"DB.ABCD.Supabase.co", "Postgres.ABCD", direct},
        {"db.abcd.supabase.co", "postgres", std::nullopt},
        {"db.abcd.supabase.co", "postgres.other", std::nullopt},
        {"db.abcd.supabase.co", "postgresabcd", std::nullopt},
        {"db..supabase.co", "postgres.", std::nullopt},
        {"db.supabase.co", "postgres.", std::nullopt},
        {"aws-0-eu-central-1.pooler.supabase.com", "postgres", pooler},
        {"AWS-0-EU-CENTRAL-1.POOLER.SUPABASE.COM", "POSTGRES", pooler},
        {"aws-0-eu-central-1.pooler.supabase.com", "postgres.abcd", std::nullopt},
        {"aws-0-eu-central-1.pooler.supabase.com", "postgres.", std::nullopt},
        {"aws-0-eu-central-1.pooler.supabase.com", ".x", std::nullopt},
        {"abcd.supabase.co", "postgres.abcd", std::nullopt},
        {"db.example.com", "postgres.example", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveCloudLoginGuard::pairingProblem(c.host, c.user), c.problem) << c.host << " / " << c.user;
}

TEST(ResolveCloudConnection, ClientCertificateInUse)
{
    auto settings = connection("h", 1, "u", "p");
    EXPECT_FALSE(settings.usesClientCertificate());
    // A single space counts as a certificate: the text is not trimmed before the decision.
    settings.clientP12Base64 = " ";
    EXPECT_TRUE(settings.usesClientCertificate());
}

// Checks both conditions of a block separately: the time is moved with the login fixed, then the
// login is changed with the time fixed one second before the end.
TEST(ResolveCloudLoginBlock, AppliesToItsLoginUntilItEnds)
{
    const auto settings = connection("db.abcd.supabase.co", 5432, "postgres", "secret");
    const Date until = *Iso8601::parse("2025-03-01T10:30:00Z");
    // With until at 10:30:00, the block begins 900 seconds earlier, at 10:15:00.
    const ResolveCloudLoginBlock block{ResolveCloudLoginGuard::fingerprint(settings), "Wrong password",
                                       until - 900s, until};
    EXPECT_TRUE(block.applies(settings, until - 1s));
    EXPECT_TRUE(block.applies(settings, until - 900s));
    // The end itself is already outside the block, so the login is free at 10:30:00 sharp.
    EXPECT_FALSE(block.applies(settings, until));
    EXPECT_FALSE(block.applies(settings, until + 1s));
    auto host = settings;
    host.host = "DB.ABCD.SUPABASE.CO";
    EXPECT_TRUE(block.applies(host, until - 1s));
    auto password = settings;
    // A new password gives a new fingerprint, so corrected settings can be tried without waiting
    // for the end.
    password.dbPassword = "new secret";
    EXPECT_FALSE(block.applies(password, until - 1s));
    EXPECT_EQ(ResolveCloudLoginGuard::blockDuration, 900);
}

TEST(ResolveCloudStatus, OffEncodesOnlyItsRequiredMembers)
{
    // The whole text is compared, so an absent optional written as null would fail; the members
    // come in alphabetical order.
    EXPECT_EQ(JsonWriter::serialize(ResolveCloudStatus::off().toJson()),
              R"({"activeConnections":0,"message":"Cloud library off","state":"off","updatedAt":""})");
    // Each text goes to a state and back, which catches a spelling that differs between the two
    // directions.
    for (const char* raw : {"off", "starting", "listening", "portBusy", "error"}) {
        const auto state = resolveCloudStatusState(raw);
        ASSERT_TRUE(state) << raw;
        EXPECT_EQ(rawValue(*state), raw);
    }
    // The lookup is case-sensitive: "portbusy" is not "portBusy".
    EXPECT_EQ(resolveCloudStatusState("portbusy"), std::nullopt);
    EXPECT_EQ(resolveCloudStatusState("paused"), std::nullopt);
}

} // namespace
