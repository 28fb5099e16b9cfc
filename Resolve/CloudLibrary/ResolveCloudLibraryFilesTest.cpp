#include "Resolve/CloudLibrary/ResolveCloudLibraryFiles.h"
#include "Resolve/CloudLibrary/ResolveCloudLoginGuard.h"
#include "Resolve/HelperFiles/ResolveHelperOwnership.h"

#include "Platform/Files/Files.h"
#include "Platform/Formats/Iso8601.h"
#include "Platform/Process/Subprocess.h"
#include "TestSupport/WorkflowFileTest.h"

#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

using namespace std::chrono_literals;
namespace CloudFiles = ResolveCloudLibraryFiles;

namespace {

const std::string password = "pw-8d1f\"x";
const std::string p12 = "MIIKcQIBAzCCCjcGCSqGSIb3DQEHAaCCCigEggokMIIKIDCCBNcGCSqGSIb3DQEHBqCC";
const std::string p12Password = "p12-pass-77";

ResolveCloudConnection settings()
{
    ResolveCloudConnection connection;
    connection.workspaceId = "ws-1";
    connection.host = "aws-0-eu-central-1.pooler.supabase.com";
    connection.port = 6543;
    connection.libraryName = "Studio Library";
    connection.dbUser = "postgres.abcd";
    connection.dbPassword = password;
    connection.clientP12Base64 = p12;
    connection.clientP12Password = p12Password;
    connection.serverCaPem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    connection.updatedAt = "2025-03-01T10:15:30Z";
    return connection;
}

// The permission bits as stat(1) shows them.
std::string modeOf(const std::string& path)
{
    const auto result = Subprocess::run({"stat", "-c", "%a", path});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result.out;
}

class ResolveCloudLibraryFilesTest : public WorkflowFileTest {
protected:
    std::string folder() const { return root() + "/resolve-cloud"; }
};

TEST_F(ResolveCloudLibraryFilesTest, LocationsAndTheOwnerOnlyFolder)
{
    EXPECT_EQ(CloudFiles::resolvePort, 5432);
    EXPECT_FALSE(Files::itemExists(root()));
    EXPECT_EQ(CloudFiles::directory(), folder());
    EXPECT_EQ(modeOf(folder()), "700\n");
    EXPECT_EQ(CloudFiles::connectionURL(), folder() + "/connection.json");
    EXPECT_EQ(CloudFiles::statusURL(), folder() + "/status.json");
    EXPECT_EQ(CloudFiles::loginBlockURL(), folder() + "/login-block.json");
    EXPECT_EQ(ResolveHelperOwnership::offByUserMarker(), folder() + "/helper-off-by-user");
    // The folder above is an ordinary one, shared with the other Resolve files.
    EXPECT_NE(modeOf(root()), "700\n");
}

TEST_F(ResolveCloudLibraryFilesTest, ConnectionRoundTripsCompactAndOwnerOnly)
{
    // An older file that others could read is replaced by an owner-only one.
    store(folder() + "/connection.json", "{}");
    ASSERT_EQ(chmod((folder() + "/connection.json").c_str(), 0644), 0);
    auto connection = settings();
    connection.sessionUserId = "user-9";
    CloudFiles::writeConnection(connection);
    EXPECT_EQ(contentsOf(CloudFiles::connectionURL()),
              R"({"clientP12Base64":")" + p12 + R"(","clientP12Password":"p12-pass-77","dbPassword":"pw-8d1f\"x",)"
              R"("dbUser":"postgres.abcd","host":"aws-0-eu-central-1.pooler.supabase.com","libraryName":"Studio Library",)"
              R"("port":6543,"serverCaPem":"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",)"
              R"("sessionUserId":"user-9","updatedAt":"2025-03-01T10:15:30Z","workspaceId":"ws-1"})");
    EXPECT_EQ(modeOf(CloudFiles::connectionURL()), "600\n");
    EXPECT_EQ(CloudFiles::loadConnection(), connection);
    EXPECT_TRUE(CloudFiles::hasConnection());

    CloudFiles::writeConnection(settings());
    EXPECT_EQ(jq("has(\"sessionUserId\")", CloudFiles::connectionURL()), "false\n");
    EXPECT_EQ(CloudFiles::loadConnection(), settings());
    EXPECT_EQ(modeOf(CloudFiles::connectionURL()), "600\n");
}

// Writes the settings on another thread while this one watches the folder: the modes
// the temporary file showed, from its creation until it replaced connection.json.
std::set<mode_t> temporaryModesWhileWriting(const ResolveCloudConnection& connection)
{
    const std::string folder = CloudFiles::directory();
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_CREATE) < 0) {
        ADD_FAILURE() << "inotify: " << std::strerror(errno);
        return {};
    }
    std::thread writer([&] { CloudFiles::writeConnection(connection); });
    std::set<mode_t> modes;
    // The only item created in the folder is the temporary file; the rename over
    // connection.json is no creation.
    alignas(inotify_event) char buffer[4096];
    pollfd ready{watch, POLLIN, 0};
    if (poll(&ready, 1, 10000) == 1 && read(watch, buffer, sizeof buffer) > 0) {
        const std::string temporary = folder + "/" + reinterpret_cast<const inotify_event*>(buffer)->name;
        struct stat status;
        while (stat(temporary.c_str(), &status) == 0) modes.insert(status.st_mode & 07777);
    }
    writer.join();
    close(watch);
    return modes;
}

TEST_F(ResolveCloudLibraryFilesTest, ConnectionIsOwnerOnlyFromItsFirstByte)
{
    // With the usual umask, a file made readable by others first and narrowed later
    // would show here.
    const mode_t previousMask = umask(022);
    // Large enough that the temporary file lives for a while; should a write still slip
    // past unseen, the next one is watched.
    auto large = settings();
    std::set<mode_t> seen;
    for (int attempt = 0; attempt < 10 && seen.empty(); ++attempt) {
        large.serverCaPem = std::string(4 << 20, static_cast<char>('A' + attempt));
        seen = temporaryModesWhileWriting(large);
    }
    EXPECT_EQ(seen, std::set<mode_t>{0600});
    EXPECT_EQ(modeOf(CloudFiles::connectionURL()), "600\n");
    // A file that large is beyond any real one and reads as unreadable; a real one reads.
    EXPECT_EQ(CloudFiles::loadConnection(), std::nullopt);
    CloudFiles::writeConnection(settings());
    umask(previousMask);
    EXPECT_EQ(modeOf(CloudFiles::connectionURL()), "600\n");
    EXPECT_EQ(CloudFiles::loadConnection(), settings());
}

TEST_F(ResolveCloudLibraryFilesTest, AChangedStampAloneNeverRewritesTheSettings)
{
    CloudFiles::writeConnection(settings());
    const auto written = CloudFiles::connectionStamp();
    ASSERT_TRUE(written);
    auto restamped = settings();
    restamped.updatedAt = "2025-03-02T08:00:00Z";
    CloudFiles::writeConnection(restamped);
    EXPECT_EQ(CloudFiles::connectionStamp(), written);
    EXPECT_EQ(CloudFiles::loadConnection(), settings());

    // Any other change rewrites it, a session user appearing included.
    restamped.sessionUserId = "user-1";
    CloudFiles::writeConnection(restamped);
    const auto rewritten = CloudFiles::connectionStamp();
    EXPECT_NE(rewritten, written);
    EXPECT_EQ(CloudFiles::loadConnection(), restamped);
    restamped.dbPassword = "another";
    CloudFiles::writeConnection(restamped);
    EXPECT_NE(CloudFiles::connectionStamp(), rewritten);
    EXPECT_EQ(CloudFiles::loadConnection(), restamped);
}

TEST_F(ResolveCloudLibraryFilesTest, ConnectionDecoding)
{
    const std::string complete = R"("workspaceId":"ws-1","host":"aws-0-eu-central-1.pooler.supabase.com",
        "libraryName":"Studio Library","dbUser":"postgres.abcd","dbPassword":"pw-8d1f\"x",
        "clientP12Base64":")" + p12 + R"(","clientP12Password":"p12-pass-77",
        "updatedAt":"2025-03-01T10:15:30Z")";
    const std::string ca = R"("serverCaPem":"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n")";
    const auto file = [&](const std::string& more) { return "{" + complete + more + "}"; };
    const std::vector<std::pair<Decoding, std::optional<ResolveCloudConnection>>> cases = {
        {{"no file", std::nullopt}, std::nullopt},
        {{"every field", file(R"(,"port":6543,)" + ca)}, settings()},
        {{"null session user and an extra key", file(R"(,"port":6543.0,"sessionUserId":null,"extra":1,)" + ca)},
         settings()},
        {{"port as text", file(R"(,"port":"6543",)" + ca)}, std::nullopt},
        {{"fractional port", file(R"(,"port":6543.5,)" + ca)}, std::nullopt},
        {{"no CA certificates", file(R"(,"port":6543)")}, std::nullopt},
        {{"session user as number", file(R"(,"port":6543,"sessionUserId":7,)" + ca)}, std::nullopt},
        {{"empty file", ""}, std::nullopt},
        {{"array", "[]"}, std::nullopt},
    };
    expectDecoding(CloudFiles::connectionURL(), cases, [] { return CloudFiles::loadConnection(); });
    // Only the presence of the file counts for hasConnection.
    store(CloudFiles::connectionURL(), "garbage");
    EXPECT_TRUE(CloudFiles::hasConnection());
    CloudFiles::removeConnection();
    EXPECT_FALSE(CloudFiles::hasConnection());
    EXPECT_EQ(CloudFiles::connectionStamp(), std::nullopt);
    CloudFiles::removeConnection();
}

TEST_F(ResolveCloudLibraryFilesTest, StatusRoundTripsCompact)
{
    EXPECT_EQ(CloudFiles::loadStatus(), ResolveCloudStatus::off());
    EXPECT_EQ(CloudFiles::loadStatus().message, "Cloud library off");

    ResolveCloudStatus status;
    status.state = ResolveCloudStatus::State::portBusy;
    status.message = "Port 5432 is in use";
    status.host = "aws-0-eu-central-1.pooler.supabase.com";
    status.activeConnections = 2;
    status.lastConnectMs = 184;
    status.lastError = "FATAL: password authentication failed";
    status.pausedUntil = "2025-03-01T10:16:00Z";
    status.updatedAt = "2025-03-01T10:15:30Z";
    CloudFiles::writeStatus(status);
    EXPECT_EQ(contentsOf(CloudFiles::statusURL()),
              R"({"activeConnections":2,"host":"aws-0-eu-central-1.pooler.supabase.com",)"
              R"("lastConnectMs":184,"lastError":"FATAL: password authentication failed",)"
              R"("message":"Port 5432 is in use","pausedUntil":"2025-03-01T10:16:00Z","state":"portBusy",)"
              R"("updatedAt":"2025-03-01T10:15:30Z"})");
    EXPECT_EQ(CloudFiles::loadStatus(), status);
    CloudFiles::writeStatus(ResolveCloudStatus::off());
    EXPECT_EQ(contentsOf(CloudFiles::statusURL()),
              R"({"activeConnections":0,"message":"Cloud library off","state":"off","updatedAt":""})");

    ResolveCloudStatus listening = ResolveCloudStatus::off();
    listening.state = ResolveCloudStatus::State::listening;
    listening.message = "Listening";
    listening.updatedAt = "t";
    const auto off = ResolveCloudStatus::off();
    const std::vector<std::pair<Decoding, ResolveCloudStatus>> cases = {
        {{"no file", std::nullopt}, off},
        {{"required only", R"({"state":"listening","message":"Listening","activeConnections":0,"updatedAt":"t"})"},
         listening},
        {{"nulls", R"({"state":"listening","message":"Listening","activeConnections":0,"updatedAt":"t",
            "host":null,"lastConnectMs":null,"pausedUntil":null})"}, listening},
        {{"unknown state", R"({"state":"paused","message":"m","activeConnections":0,"updatedAt":"t"})"}, off},
        {{"count as text", R"({"state":"error","message":"m","activeConnections":"0","updatedAt":"t"})"}, off},
        {{"no message", R"({"state":"error","activeConnections":0,"updatedAt":"t"})"}, off},
        {{"not JSON", "listening"}, off},
    };
    expectDecoding(CloudFiles::statusURL(), cases, [] { return CloudFiles::loadStatus(); });
}

TEST_F(ResolveCloudLibraryFilesTest, LoginBlockIsOwnerOnlyAndAppliesToItsLogin)
{
    const auto connection = settings();
    const Date blockedAt = *Iso8601::parse("2025-01-31T09:15:00Z");
    const ResolveCloudLoginBlock block{ResolveCloudLoginGuard::fingerprint(connection), "Wrong password",
                                       blockedAt, blockedAt + 900s};
    EXPECT_EQ(CloudFiles::loadLoginBlock(), std::nullopt);
    CloudFiles::writeLoginBlock(block);
    EXPECT_EQ(contentsOf(CloudFiles::loginBlockURL()),
              R"({"blockedAt":"2025-01-31T09:15:00Z","fingerprint":")" + block.fingerprint
                  + R"(","reason":"Wrong password","until":"2025-01-31T09:30:00Z"})");
    EXPECT_EQ(modeOf(CloudFiles::loginBlockURL()), "600\n");
    EXPECT_EQ(CloudFiles::loadLoginBlock(), block);

    EXPECT_EQ(CloudFiles::activeLoginBlock(connection, block.until - 1s), block);
    EXPECT_EQ(CloudFiles::activeLoginBlock(connection, block.until), std::nullopt);
    auto otherLogin = connection;
    otherLogin.dbPassword = "changed";
    EXPECT_EQ(CloudFiles::activeLoginBlock(otherLogin, blockedAt), std::nullopt);
    // Neither an ended block nor one of other settings is removed.
    EXPECT_EQ(CloudFiles::loadLoginBlock(), block);

    const std::string stored = R"({"fingerprint":"f","reason":"r","blockedAt":"2025-01-31T09:15:00Z",)";
    const std::vector<std::pair<Decoding, std::optional<ResolveCloudLoginBlock>>> cases = {
        {{"whole seconds", stored + R"("until":"2025-01-31T10:30:00+01:00"})"},
         ResolveCloudLoginBlock{"f", "r", blockedAt, blockedAt + 900s}},
        {{"until with a fraction", stored + R"("until":"2025-01-31T09:30:00.000Z"})"}, std::nullopt},
        {{"until as seconds", stored + R"("until":760000000})"}, std::nullopt},
        {{"no until", stored.substr(0, stored.size() - 1) + "}"}, std::nullopt},
        {{"no file", std::nullopt}, std::nullopt},
    };
    expectDecoding(CloudFiles::loginBlockURL(), cases, [] { return CloudFiles::loadLoginBlock(); });

    CloudFiles::writeLoginBlock(block);
    CloudFiles::clearLoginBlock();
    EXPECT_FALSE(Files::itemExists(CloudFiles::loginBlockURL()));
    CloudFiles::clearLoginBlock();
}

TEST_F(ResolveCloudLibraryFilesTest, FailedSettingsWriteNamesTheFileNotItsSecrets)
{
    // A folder in the file's place cannot be replaced.
    ASSERT_TRUE(Files::createDirectories(folder() + "/connection.json/inside"));
    try {
        CloudFiles::writeConnection(settings());
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(CloudFiles::connectionURL()), std::string::npos) << message;
        for (const std::string& secret : {password, p12, p12Password})
            EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }
    // The temporary file does not stay behind.
    EXPECT_EQ(Subprocess::run({"ls", "-A", folder()}).out, "connection.json\n");
}

TEST_F(ResolveCloudLibraryFilesTest, HelperOffByUserMarker)
{
    EXPECT_FALSE(ResolveHelperOwnership::isOffByUser());
    ResolveHelperOwnership::setOffByUser(true);
    EXPECT_TRUE(ResolveHelperOwnership::isOffByUser());
    EXPECT_EQ(contentsOf(ResolveHelperOwnership::offByUserMarker()), "");
    EXPECT_EQ(modeOf(folder()), "700\n");
    ResolveHelperOwnership::setOffByUser(true);
    EXPECT_TRUE(ResolveHelperOwnership::isOffByUser());
    ResolveHelperOwnership::setOffByUser(false);
    EXPECT_FALSE(ResolveHelperOwnership::isOffByUser());
    ResolveHelperOwnership::setOffByUser(false);
    EXPECT_FALSE(Files::itemExists(ResolveHelperOwnership::offByUserMarker()));
}

// A folder of another user may hold settings this user must not use: this user writes
// nothing there, and reads back that it is refused whatever a status file there says.
TEST_F(ResolveCloudLibraryFilesTest, NothingIsWrittenIntoAFolderOfAnotherUser)
{
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody) GTEST_SKIP() << "a folder of another user needs root and the user nobody";
    CloudFiles::writeStatus(ResolveCloudStatus::off());
    const std::string planted = contentsOf(CloudFiles::statusURL());
    ASSERT_EQ(chown(folder().c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    ResolveCloudStatus listening;
    listening.state = ResolveCloudStatus::State::listening;
    listening.message = "Cloud library ready · elsewhere";
    CloudFiles::writeStatus(listening);
    ResolveHelperOwnership::setOffByUser(true);
    EXPECT_EQ(Subprocess::run({"ls", "-A", folder()}).out, "status.json\n");
    EXPECT_EQ(contentsOf(CloudFiles::statusURL()), planted);

    const auto refused = CloudFiles::loadStatus();
    EXPECT_EQ(refused.state, ResolveCloudStatus::State::error);
    EXPECT_EQ(refused.message, "Not using the cloud library settings: “" + folder() + "” belongs to another user.");
    EXPECT_EQ(refused.lastError, refused.message);
}

} // namespace
