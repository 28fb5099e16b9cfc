// Shared by the tests of the drive-workflow files: a fresh home whose support root
// holds the files, and jq, which reads them as any standard JSON reader would.
#pragma once

#include "CatalogCore/DriveHelperStatus.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "Platform/Subprocess.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <string>

class WorkflowFileTest : public ::testing::Test {
public:
    WorkflowFileTest()
    {
        environment.set("HOME", home.path()).set("XDG_DATA_HOME", std::nullopt);
    }

    // Writes the file as another process would, creating its folder. This process's
    // next loadControl() then reads it at once, not up to a quarter second later.
    static void store(const std::string& path, const std::string& contents)
    {
        ASSERT_TRUE(Files::createDirectories(Paths::parent(path)));
        ASSERT_TRUE(Files::atomicReplace(path, contents)) << path;
        DriveHelperStatus::forgetLoadedControl();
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
