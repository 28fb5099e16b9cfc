/*
 * Checks the owner lookup against real loopback connections, asking about the accepted end so that
 * the answer describes the connecting end. The first test expects the user running it and, when
 * that is root, also another user; the second takes all descriptors away and expects an error
 * instead of an owner. Both skip on a kernel without the lookup.
 */
#include "Platform/Network/SocketOwner.h"

#include "Platform/Process/Subprocess.h"
#include "TestSupport/DescriptorLimit.h"
#include "TestSupport/LoopbackListener.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

TEST(SocketOwner, NamesTheUserWhoOpenedTheOtherEnd)
{
    LoopbackListener listener;
    const int client = LoopbackListener::connectTo(listener.port());
    ASSERT_GE(client, 0);
    const int accepted = listener.acceptOne();
    ASSERT_GE(accepted, 0);

    const auto peer = SocketOwner::ofPeer(accepted);
    if (peer.lookup == SocketOwner::Peer::Lookup::unsupported) {
        close(accepted);
        close(client);
        GTEST_SKIP() << "this kernel offers no socket lookup";
    }
    EXPECT_EQ(peer.lookup, SocketOwner::Peer::Lookup::found);
    EXPECT_EQ(peer.uid, geteuid());

    close(accepted);
    close(client);

    // Only root may start a program as another user, so for anyone else the test ends here.
    if (geteuid() != 0) return;
    // A program of another user: as root, python connects as "nobody".
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // The script sleeps after connecting to keep its socket in the kernel's table during the
    // lookup; once closed, it could come back as notFound.
    Subprocess other({"runuser", "-u", "nobody", "--", "python3", "-c",
                      "import socket, sys, time\n"
                      "s = socket.create_connection(('127.0.0.1', " + std::to_string(listener.port()) + "))\n"
                      "time.sleep(5)\n"});
    const int fromOther = listener.acceptOne();
    ASSERT_GE(fromOther, 0);
    const auto stranger = SocketOwner::ofPeer(fromOther);
    EXPECT_EQ(stranger.lookup, SocketOwner::Peer::Lookup::found);
    EXPECT_EQ(stranger.uid, nobody->pw_uid);
    close(fromOther);
    kill(other.pid(), SIGTERM);
}

// With no descriptor to spare the lookup cannot be made; that must not read as a
// kernel without the lookup, which a same-user check lets through.
TEST(SocketOwner, ALookupThatCannotBeMadeFailsRatherThanCountingAsUnsupported)
{
    LoopbackListener listener;
    const int client = LoopbackListener::connectTo(listener.port());
    ASSERT_GE(client, 0);
    const int accepted = listener.acceptOne();
    ASSERT_GE(accepted, 0);
    // Asked first with descriptors to spare, so that a kernel without the lookup is told apart
    // from the failure provoked below.
    if (SocketOwner::ofPeer(accepted).lookup == SocketOwner::Peer::Lookup::unsupported) {
        close(accepted);
        close(client);
        GTEST_SKIP() << "this kernel offers no socket lookup";
    }

    SocketOwner::Peer peer;
    {
        const auto limit = DescriptorLimit::exhausted();
        peer = SocketOwner::ofPeer(accepted);
    }
    EXPECT_EQ(peer.lookup, SocketOwner::Peer::Lookup::failed);
    // Reading the two addresses of the connection takes no new descriptor; opening the netlink
    // socket does, and its EMFILE is what arrives here.
    EXPECT_EQ(peer.error, EMFILE);
    close(accepted);
    close(client);
}

} // namespace
