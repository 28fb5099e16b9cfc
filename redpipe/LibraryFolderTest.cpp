#include "LibraryFolder.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace redpipecore;

namespace {

TEST(LibraryFolder, TheProgramsOwnFolderWithLinksResolved)
{
    TemporaryDirectory folder;
    std::filesystem::create_directories(folder / "real");
    std::filesystem::create_directories(folder / "links");
    std::ofstream(folder / "real/redpipe") << "";
    ASSERT_EQ(symlink((folder / "real/redpipe").c_str(), (folder / "links/redpipe").c_str()), 0);
    const std::string real = std::filesystem::canonical(folder / "real").string();

    EXPECT_EQ(ChooseLibraryFolder("", folder / "links/redpipe"), real);
    EXPECT_EQ(ChooseLibraryFolder("", std::string("/opt/missing/bin/redpipe")), "/opt/missing/bin");
    EXPECT_EQ(ChooseLibraryFolder("", std::string("/redpipe")), "/");
    EXPECT_EQ(ChooseLibraryFolder("/opt/red", folder / "links/redpipe"), "/opt/red");
    EXPECT_EQ(ChooseLibraryFolder("sdk", std::nullopt), (std::filesystem::current_path() / "sdk").string());
}

TEST(LibraryFolder, NeverTheCurrentFolder)
{
    // Without the program's path there is no folder, and the SDK refuses to start.
    EXPECT_EQ(ChooseLibraryFolder("", std::nullopt), "");
    EXPECT_EQ(ChooseLibraryFolder("", std::string("redpipe")), "");
}

TEST(LibraryFolder, ExecutablePathIsThisProgram)
{
    const auto path = ExecutablePath();
    ASSERT_TRUE(path);
    EXPECT_EQ(std::filesystem::path(*path).filename(), "redpipeTests");
}

} // namespace
