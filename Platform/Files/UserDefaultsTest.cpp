/*
 * These tests run the suite files through a temporary home, so the real configuration is never
 * touched. They write a file as another program would, then read and change it through
 * UserDefaults, checking that foreign keys survive, that broken content counts as empty and that
 * parallel writers do not overwrite each other.
 */
#include "Platform/Files/UserDefaults.h"

#include "Platform/Files/Files.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    UserDefaultsTest() { environment.set("HOME", home.path()).set("XDG_CONFIG_HOME", std::nullopt); }

    // Declared before the environment and so destroyed after it: the variables are restored before
    // the directory they point to goes away.
    TemporaryDirectory home;
    ScopedEnvironment environment;
};

TEST_F(UserDefaultsTest, ReadsWhatAnotherProgramStoredAndKeepsItsKeys)
{
    const std::string path = home / ".config/com.stavra.orvo.json";
    EXPECT_EQ(UserDefaults::path("com.stavra.orvo"), path);
    EXPECT_EQ(UserDefaults::value("com.stavra.orvo", "a"), std::nullopt);

    ASSERT_TRUE(Files::createDirectories(home / ".config"));
    ASSERT_TRUE(Files::atomicReplace(path, R"({"theme": "dark", "a": 1})"));
    EXPECT_EQ(UserDefaults::value("com.stavra.orvo", "a"), nlohmann::json(1));
    EXPECT_EQ(UserDefaults::value("com.stavra.orvo", "missing"), std::nullopt);

    // Replacing the number 1 by false also shows that a stored false is told apart from a missing
    // key.
    ASSERT_TRUE(UserDefaults::set("com.stavra.orvo", "a", false));
    EXPECT_EQ(UserDefaults::value("com.stavra.orvo", "a"), nlohmann::json(false));
    EXPECT_EQ(UserDefaults::value("com.stavra.orvo", "theme"), nlohmann::json("dark"));
}

TEST_F(UserDefaultsTest, AFileWithoutAnObjectReadsAsEmptyAndIsReplacedOnWrite)
{
    ASSERT_TRUE(Files::createDirectories(home / ".config"));
    // A truncated array is not even valid JSON, so set has to start from an empty object.
    ASSERT_TRUE(Files::atomicReplace(home / ".config/s.json", "[1, 2"));
    EXPECT_EQ(UserDefaults::value("s", "k"), std::nullopt);
    ASSERT_TRUE(UserDefaults::set("s", "k", "v"));
    EXPECT_EQ(UserDefaults::value("s", "k"), nlohmann::json("v"));
}

TEST_F(UserDefaultsTest, WritersAtTheSameTimeLoseNoKey)
{
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i) {
        // Each thread reads, changes and rewrites the same file. Without the lock two could start
        // from the same object, and the later write would drop the other's key.
        writers.emplace_back([i] { EXPECT_TRUE(UserDefaults::set("s", "key" + std::to_string(i), i)); });
    }
    for (auto& writer : writers) writer.join();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(UserDefaults::value("s", "key" + std::to_string(i)), nlohmann::json(i)) << i;
}

} // namespace
