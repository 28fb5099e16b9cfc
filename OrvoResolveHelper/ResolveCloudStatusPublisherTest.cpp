#include "OrvoResolveHelper/ResolveCloudStatusPublisher.h"

#include "Resolve/CloudLibrary/ResolveCloudLibraryFiles.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

using namespace std::chrono_literals;

namespace {

ResolveCloudStatus statusWith(int64_t connections)
{
    ResolveCloudStatus status;
    status.state = ResolveCloudStatus::State::listening;
    status.message = "Cloud library ready · db.example";
    status.activeConnections = connections;
    status.updatedAt = "2026-01-01T00:00:00Z";
    return status;
}

// The number of times status.json was put in place so far (each write renames a
// whole new file onto it).
class StatusWrites {
public:
    explicit StatusWrites(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
    }
    ~StatusWrites() { close(fd_); }

    int count()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t length;
        while ((length = read(fd_, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::strcmp(event->name, "status.json") == 0) ++count_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return count_;
    }

private:
    int fd_;
    int count_ = 0;
};

TEST(ResolveCloudStatusPublisher, WritesTheFirstAtOnceAndOnlyTheLatestOfARush)
{
    TemporaryDirectory folder;
    StatusWrites writes(folder.path());
    // Spaced far apart: within the test only the first write and the flushes happen.
    ResolveCloudStatusPublisher publisher(folder.path(), 1h);

    publisher.publish(statusWith(1));
    ASSERT_TRUE(publisher.flush(10s));
    EXPECT_EQ(ResolveCloudLibraryFiles::loadStatus(folder.path()), statusWith(1));
    EXPECT_EQ(writes.count(), 1);

    // A rush while the spacing runs: one write, of the last, when someone waits for it.
    for (int64_t i = 2; i <= 1000; ++i) publisher.publish(statusWith(i));
    ASSERT_TRUE(publisher.flush(10s));
    EXPECT_EQ(ResolveCloudLibraryFiles::loadStatus(folder.path()), statusWith(1000));
    EXPECT_EQ(writes.count(), 2);

    // Nothing new: a flush writes nothing.
    ASSERT_TRUE(publisher.flush(10s));
    EXPECT_EQ(writes.count(), 2);
}

TEST(ResolveCloudStatusPublisher, WritesWhatIsPendingWhenItEnds)
{
    TemporaryDirectory folder;
    {
        ResolveCloudStatusPublisher publisher(folder.path(), 1h);
        publisher.publish(statusWith(1));
        ASSERT_TRUE(publisher.flush(10s));
        publisher.publish(statusWith(2));
    }
    EXPECT_EQ(ResolveCloudLibraryFiles::loadStatus(folder.path()), statusWith(2));
}

} // namespace
