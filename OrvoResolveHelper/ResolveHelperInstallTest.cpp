// OrvoResolveHelper as `cmake --install` lays it out under a temporary DESTDIR: one
// program in bin/, carrying its brand mark inside, with no file beside it to find.
#include "OrvoResolveHelper/OrvoHelperBundle.h"
#include "Platform/Files/Files.h"
#include "Platform/Process/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QFile>

#include <filesystem>
#include <unistd.h>

namespace {

TEST(ResolveHelperInstall, TheProgramGoesToBinWithItsBrandMarkBuiltIn)
{
    TemporaryDirectory destination;
    ASSERT_FALSE(destination.path().empty()); // an empty DESTDIR would install into the machine
    Subprocess::Options options;
    options.environment = std::vector<std::string>{"DESTDIR=" + destination.path(), "PATH=/usr/bin:/bin"};
    const auto installed =
        Subprocess::run({ORVO_CMAKE_COMMAND, "--install", ORVO_BUILD_DIR, "--prefix", "/usr/local"}, "", options);
    ASSERT_EQ(installed.exitStatus, 0) << installed.out << installed.err;

    const std::string program = destination / "usr/local/bin/OrvoResolveHelper";
    EXPECT_EQ(access(program.c_str(), X_OK), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(destination.path())) {
        EXPECT_NE(entry.path().extension(), ".svg") << entry.path();
    }
    const auto version = Subprocess::run({program, "--version"});
    EXPECT_EQ(version.exitStatus, 0) << version.err;

    // The resource table names the mark in UTF-16.
    std::string bytes;
    ASSERT_TRUE(Files::readAll(program, bytes));
    std::string name;
    for (const char c : std::string("orvo-mark.svg")) name += {'\0', c};
    EXPECT_NE(bytes.find(name), std::string::npos);
}

TEST(ResolveHelperInstall, TheBuiltInMarkIsTheBrandMark)
{
    QFile mark(OrvoHelperBundle::builtInBrandMark);
    ASSERT_TRUE(mark.open(QIODevice::ReadOnly));
    EXPECT_TRUE(mark.readAll().contains("<svg"));
}

} // namespace
