// Shared by the tests of the state files kept with the main application: a fresh home
// whose support root holds the files, and jq, which reads them as any standard JSON
// reader would.
#pragma once

#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Process/Clock.h"
#include "Platform/Process/Subprocess.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class WorkflowFileTest : public ::testing::Test {
public:
    WorkflowFileTest()
    {
        environment.set("HOME", home.path()).set("XDG_DATA_HOME", std::nullopt);
    }

    // Writes the file as another process would, creating its folder.
    static void store(const std::string& path, const std::string& contents)
    {
        ASSERT_TRUE(Files::createDirectories(Paths::parent(path)));
        ASSERT_TRUE(Files::atomicReplace(path, contents)) << path;
    }

    // Sets the item's modification time, as an older or a future write would have.
    static void setModified(const std::string& path, Date date)
    {
        const auto micros = date.time_since_epoch().count();
        const timespec times[2] = {{0, UTIME_OMIT}, {micros / 1000000, (micros % 1000000) * 1000}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }

    // A file's contents, or nothing for no file at all.
    struct Decoding {
        const char* name;
        std::optional<std::string> file;
    };

    // Stores each file at the path and loads it; loading never writes the file.
    template <typename Record, typename Load>
    static void expectDecoding(const std::string& path, const std::vector<std::pair<Decoding, Record>>& cases,
                               Load load)
    {
        for (const auto& [decoding, expected] : cases) {
            SCOPED_TRACE(decoding.name);
            std::remove(path.c_str());
            if (decoding.file) store(path, *decoding.file);
            EXPECT_EQ(load(), expected);
            std::string after;
            EXPECT_EQ(Files::readAll(path, after), decoding.file.has_value());
            EXPECT_EQ(after, decoding.file.value_or(""));
        }
    }

protected:
    // Where the support root will be; created by the first operation that needs it.
    std::string root() const { return home / ".local/share/STAVRA"; }

    static std::string contentsOf(const std::string& path)
    {
        std::string contents;
        EXPECT_TRUE(Files::readAll(path, contents)) << path;
        return contents;
    }

    // jq's compact output of the filter over the file; fails the test when jq cannot
    // read the file as JSON.
    static std::string jq(const std::string& filter, const std::string& path)
    {
        const auto result = Subprocess::run({"jq", "-c", filter, path});
        EXPECT_EQ(result.exitStatus, 0) << path << ": " << result.err;
        return result.out;
    }

    TemporaryDirectory home;
    ScopedEnvironment environment;
};
