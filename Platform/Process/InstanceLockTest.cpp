#include "Platform/Process/InstanceLock.h"

#include "Platform/Files/Files.h"
#include "TestSupport/SpecialFiles.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

TEST(InstanceLock, OneHolderAtATimeAndTheOthersAreToldWhy)
{
    TemporaryDirectory folder;
    const std::string path = folder / "data/program.lock";
    auto first = std::make_unique<InstanceLock>(path);
    ASSERT_TRUE(first->held());
    EXPECT_EQ(first->refusal("Program"), "");

    const InstanceLock second(path);
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(second.heldByAnother());
    EXPECT_EQ(second.refusal("Program"), "Program is already running for this user (" + path + " is locked); this one exits.");

    first.reset();
    EXPECT_TRUE(InstanceLock(path).held());
}

// A restart: the start comes while the holder is still on its way out, and takes over
// once it has gone.
TEST(InstanceLock, AStartWaitsForAHolderOnItsWayOut)
{
    TemporaryDirectory folder;
    const std::string path = folder / "program.lock";
    auto holder = std::make_unique<InstanceLock>(path);
    ASSERT_TRUE(holder->held());
    auto start = std::async(std::launch::async, [&] { return InstanceLock(path).refusal("Program"); });
    ASSERT_EQ(start.wait_for(300ms), std::future_status::timeout) << "gave up at once: " << start.get();
    holder.reset();
    EXPECT_EQ(start.get(), "");
}

// The folder itself is the lock, met through a link to it as well.
TEST(InstanceLock, AFolderIsLockedWhateverPathLeadsToIt)
{
    TemporaryDirectory folder;
    const std::string data = folder / "data";
    ASSERT_TRUE(Files::createDirectories(data));
    ASSERT_EQ(symlink(data.c_str(), (folder / "linked").c_str()), 0);
    const InstanceLock holder(folder / "linked", FileLock::Item::folder);
    ASSERT_TRUE(holder.held());

    const InstanceLock second(data, FileLock::Item::folder);
    EXPECT_TRUE(second.heldByAnother());
    EXPECT_EQ(second.refusal("Program"), "Program is already running for this user (" + data + " is locked); this one exits.");
}

// A lock that cannot be made is no running instance.
TEST(InstanceLock, ALockFileThatCannotBeMadeIsSaidSo)
{
    TemporaryDirectory folder;
    ASSERT_TRUE(Files::atomicReplace(folder / "file", "x"));
    ASSERT_TRUE(Files::createDirectories(folder / "folder.lock"));
    ASSERT_TRUE(plantFifo(folder / "fifo"));
    struct Case {
        std::string path;
        FileLock::Item item;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {folder / "file/below/program.lock", FileLock::Item::file, "Not a directory"},
        {folder / "folder.lock", FileLock::Item::file, "Is a directory"},
        {folder / "file", FileLock::Item::folder, "Not a directory"},
        {folder / "fifo", FileLock::Item::folder, "Not a directory"},
    };
    for (const auto& [path, item, reason] : cases) {
        const InstanceLock lock(path, item);
        EXPECT_FALSE(lock.held());
        EXPECT_FALSE(lock.heldByAnother());
        EXPECT_EQ(lock.refusal("Program"), "Program cannot create its instance lock " + path + " (" + reason
                                               + "), so it cannot tell whether another one runs; this one exits.");
    }
}

} // namespace
