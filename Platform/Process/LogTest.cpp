#include "Platform/Process/Log.h"

#include "TestSupport/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string streamOf(int descriptor)
{
    struct stat status;
    EXPECT_EQ(fstat(descriptor, &status), 0);
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

} // namespace

TEST(LogTest, DebugLinesShowOnlyWhenAskedOrAtDebugPriorityInTheJournal)
{
    struct Case {
        std::optional<std::string> debugSwitch;
        bool stderrIsJournal;
        std::string shown;
    };
    const Case cases[] = {
        {std::nullopt, false, ""},
        {"", false, ""},
        {"0", false, ""},
        {"1", false, "[Part] repeated\n"},
        {"yes", false, "[Part] repeated\n"},
        // journald reads the "<7>" prefix as the debug priority and keeps the line.
        {std::nullopt, true, "<7>[Part] repeated\n"},
        {"1", true, "[Part] repeated\n"},
    };
    ScopedEnvironment environment;
    for (const auto& c : cases) {
        environment.set("ORVO_LOG_DEBUG", c.debugSwitch);
        testing::internal::CaptureStderr();
        // A journal stream that standard error is not (one a parent had) counts for nothing.
        environment.set("JOURNAL_STREAM", c.stderrIsJournal ? streamOf(STDERR_FILENO) : "0:0");
        Log::debugLine("[Part] repeated");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.shown)
            << c.debugSwitch.value_or("(unset)") << " " << c.stderrIsJournal;
    }
}
