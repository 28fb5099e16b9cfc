/*
 * Runs small system programs as children and checks both ways of using Subprocess: run(), which
 * feeds input and collects everything in one call, and an object driven by write(), readLine() and
 * finish(). The cases concentrate on what could hang or kill the parent: full pipes, a child that
 * stopped reading and one that outlives its pipes. They need the usual shell tools in PATH.
 */
#include "Platform/Process/Subprocess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>

using namespace std::chrono_literals;

TEST(Subprocess, PassesLargeInputThroughWithoutDeadlock)
{
    // 1 << 20 is 1048576 bytes, far beyond a pipe's usual 64 KiB. Writing it all before reading
    // would leave cat stuck on its full output and the parent stuck on cat's full input. The
    // counted lines differ, so a lost or swapped chunk shows.
    std::string input;
    for (int i = 0; input.size() < (1 << 20); ++i)
        input += std::to_string(i) + '\n';
    input.resize(1 << 20);
    const auto result = Subprocess::run({"cat"}, input);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(result.out == input) << "output of " << result.out.size() << " bytes differs";
    EXPECT_EQ(result.err, "");
}

TEST(Subprocess, ReportsOutputsAndExitStatus)
{
    struct Case {
        std::vector<std::string> argv;
        std::string out;
        std::string err;
        int exitStatus;
    };
    // The third child is ended by its own SIGTERM, number 15, so its status is 128 + 15 = 143 and
    // not an exit code.
    const Case cases[] = {
        {{"true"}, "", "", 0},
        {{"sh", "-c", "echo out; echo err >&2; exit 3"}, "out\n", "err\n", 3},
        {{"sh", "-c", "kill -TERM $$"}, "", "", 128 + SIGTERM},
        // Both outputs well past a pipe's capacity while nobody reads standard input.
        {{"sh", "-c", "head -c 200000 /dev/zero; head -c 300000 /dev/zero >&2"},
         std::string(200000, '\0'), std::string(300000, '\0'), 0},
    };
    for (const auto& c : cases) {
        const auto result = Subprocess::run(c.argv);
        // Compared inside EXPECT_TRUE so that a mismatch prints sizes, not hundreds of thousands
        // of zero bytes.
        EXPECT_TRUE(result.out == c.out) << c.argv.back() << ": " << result.out.size() << " bytes out";
        EXPECT_TRUE(result.err == c.err) << c.argv.back() << ": " << result.err.size() << " bytes err";
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.argv.back();
    }
}

TEST(Subprocess, ReplacesTheEnvironment)
{
    Subprocess::Options options;
    options.environment = std::vector<std::string>{"ORVO_PROBE=one", "OTHER=two words"};
    // The replacement has no PATH, yet env is found, because posix_spawnp searches the PATH of the
    // calling process.
    EXPECT_EQ(Subprocess::run({"env"}, {}, options).out, "ORVO_PROBE=one\nOTHER=two words\n");
}

TEST(Subprocess, RunsInTheWorkingDirectory)
{
    const auto directory = std::filesystem::canonical(std::filesystem::temp_directory_path()).string();
    // If both were the same directory, the test would pass even with the option ignored.
    ASSERT_NE(directory, std::filesystem::current_path().string());
    Subprocess::Options options;
    options.workingDirectory = directory;
    EXPECT_EQ(Subprocess::run({"pwd"}, {}, options).out, directory + "\n");
}

TEST(Subprocess, ThrowsWhenTheChildCannotStart)
{
    Subprocess::Options missingDirectory;
    missingDirectory.workingDirectory = "/orvo-no-such-directory";
    EXPECT_THROW(Subprocess::run({"orvo-no-such-program"}), std::runtime_error);
    EXPECT_THROW(Subprocess::run({"/orvo-no-such-directory/program"}), std::runtime_error);
    // The program exists here; the directory change in the child fails, and posix_spawnp hands
    // that error back to the parent.
    EXPECT_THROW(Subprocess::run({"true"}, {}, missingDirectory), std::runtime_error);
    EXPECT_THROW(Subprocess::run({}), std::runtime_error);
}

TEST(Subprocess, TalksLineByLine)
{
    Subprocess cat({"cat"});
    ASSERT_TRUE(cat.write("hello\n"));
    EXPECT_EQ(cat.readLine(10s), "hello");

    const auto start = std::chrono::steady_clock::now();
    // cat has nothing left to echo and its pipe is still open, so just the timeout can give
    // nothing here.
    EXPECT_EQ(cat.readLine(100ms), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

    ASSERT_TRUE(cat.write("two\nunterminated"));
    cat.closeInput();
    EXPECT_EQ(cat.readLine(10s), "two");
    // Returned without a line feed because closing the input ended cat and with it the output; the
    // buffer is then empty, so the next call gives nothing.
    EXPECT_EQ(cat.readLine(10s), "unterminated");
    EXPECT_EQ(cat.readLine(10s), std::nullopt);
    EXPECT_EQ(cat.finish().exitStatus, 0);
}

TEST(Subprocess, ReadLineKeepsStandardErrorFlowing)
{
    // The shell reaches echo once all 1000000 bytes are written, which needs readLine() to drain
    // standard error while it waits for a line.
    Subprocess child({"sh", "-c", "head -c 1000000 /dev/zero >&2; echo done"});
    EXPECT_EQ(child.readLine(10s), "done");
    const auto result = child.finish();
    EXPECT_EQ(result.err.size(), 1000000u);
    EXPECT_EQ(result.exitStatus, 0);
}

TEST(Subprocess, WriteToAChildThatStoppedReadingFails)
{
    Subprocess child({"true"});
    EXPECT_EQ(child.readLine(10s), std::nullopt); // its output ended: it has exited
    // Without SIGPIPE kept away this would end the test program.
    EXPECT_FALSE(child.write(std::string(1 << 20, 'x')));
}

TEST(Subprocess, DestructionDoesNotHangOnAChildThatIgnoresItsPipes)
{
    const auto start = std::chrono::steady_clock::now();
    {
        Subprocess child({"sleep", "60"});
    }
    // The destructor gives the child one second before SIGKILL; the wide limit leaves room for a
    // slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s); // not the minute of its sleep
}
