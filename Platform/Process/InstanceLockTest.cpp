#include "Platform/Process/InstanceLock.h"

#include "Platform/Files/Files.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <memory>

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
    EXPECT_EQ(second.refusal("Program"), "Program is already running for this user (" + path + " is locked); this one exits.");

    first.reset();
    EXPECT_TRUE(InstanceLock(path).held());
}

// A lock file that cannot be made is no running instance.
TEST(InstanceLock, ALockFileThatCannotBeMadeIsSaidSo)
{
    TemporaryDirectory folder;
    ASSERT_TRUE(Files::atomicReplace(folder / "file", "x"));
    ASSERT_TRUE(Files::createDirectories(folder / "folder.lock"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {folder / "file/below/program.lock", "Not a directory"},
        {folder / "folder.lock", "Is a directory"},
    };
    for (const auto& [path, reason] : cases) {
        const InstanceLock lock(path);
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(lock.refusal("Program"), "Program cannot create its instance lock " + path + " (" + reason
                                               + "), so it cannot tell whether another one runs; this one exits.");
    }
}

} // namespace
