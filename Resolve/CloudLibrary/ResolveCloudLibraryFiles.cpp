#include "Resolve/CloudLibrary/ResolveCloudLibraryFiles.h"

#include "Platform/Files/Files.h"
#include "Platform/Files/JsonFile.h"
#include "Platform/Files/Paths.h"
#include "Platform/Files/RegularFile.h"
#include "Platform/Formats/JsonRead.h"
#include "Resolve/HelperFiles/ResolveHelperStatus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ResolveCloudLibraryFiles {

namespace {

// For the files that hold a secret or a hash of one.
constexpr mode_t ownerOnly = 0600;

// Why a folder or file of the settings is not this user's own, from its status.
std::optional<std::string> notOwnBecause(const struct stat& status, const std::string& path)
{
    if (status.st_uid != geteuid()) return "“" + path + "” belongs to another user";
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "other users can change “" + path + "”";
    return std::nullopt;
}

} // namespace

std::string directory()
{
    std::string folder = Paths::join(ResolveHelperStatus::directory(), "resolve-cloud");
    Files::createDirectories(folder, 0700);
    return folder;
}

std::string connectionURL(const std::string& folder) { return Paths::join(folder, "connection.json"); }
std::string statusURL(const std::string& folder) { return Paths::join(folder, "status.json"); }
std::string loginBlockURL(const std::string& folder) { return Paths::join(folder, "login-block.json"); }

std::optional<ResolveCloudConnection> loadConnection(const std::string& folder)
{
    // Checked on the descriptor that is read, so a file swapped in after a check is not used.
    const std::string path = connectionURL(folder);
    struct stat status;
    const int fd = RegularFile::open(path, &status);
    if (fd < 0) return std::nullopt;
    std::string contents;
    const bool read = !notOwnBecause(status, path) && Files::readAll(fd, contents, JsonFile::largestStateFile);
    close(fd);
    if (!read) return std::nullopt;
    const auto object = JsonRead::parseObject(contents);
    if (!object) return std::nullopt;
    return ResolveCloudConnection::fromJson(*object);
}

std::optional<std::string> foreignSettings(const std::string& folder)
{
    struct stat status;
    std::optional<std::string> why;
    if (stat(folder.c_str(), &status) == 0) why = notOwnBecause(status, folder);
    const std::string path = connectionURL(folder);
    if (!why && stat(path.c_str(), &status) == 0) why = notOwnBecause(status, path);
    if (!why) return std::nullopt;
    return "Not using the cloud library settings: " + *why + ".";
}

bool belongsToAnotherUser(const std::string& folder)
{
    struct stat status;
    return stat(folder.c_str(), &status) == 0 && status.st_uid != geteuid();
}

bool hasConnection(const std::string& folder) { return Files::itemExists(connectionURL(folder)); }

std::optional<Files::Stamp> connectionStamp(const std::string& folder) { return Files::stamp(connectionURL(folder)); }

void writeConnection(const ResolveCloudConnection& connection, const std::string& folder)
{
    if (const auto stored = loadConnection(folder); stored && stored->sameSettings(connection)) return;
    const std::string path = connectionURL(folder);
    const auto result = JsonFile::write(path, connection.toJson(), JsonWriter::Style::compact, ownerOnly);
    const int error = errno;
    if (result == JsonFile::WriteResult::unencodable)
        throw std::system_error(EINVAL, std::generic_category(), "cannot encode the settings for " + path);
    if (result == JsonFile::WriteResult::failed)
        throw std::system_error(error, std::generic_category(), "cannot write " + path);
}

void removeConnection(const std::string& folder) { unlink(connectionURL(folder).c_str()); }

ResolveCloudStatus loadStatus(const std::string& folder)
{
    if (belongsToAnotherUser(folder)) {
        ResolveCloudStatus refused;
        refused.state = ResolveCloudStatus::State::error;
        refused.message = foreignSettings(folder).value_or("");
        refused.lastError = refused.message;
        return refused;
    }
    const auto object = JsonFile::readObject(statusURL(folder));
    if (!object) return ResolveCloudStatus::off();
    return ResolveCloudStatus::fromJson(*object).value_or(ResolveCloudStatus::off());
}

void writeStatus(const ResolveCloudStatus& status, const std::string& folder)
{
    if (belongsToAnotherUser(folder)) return;
    JsonFile::write(statusURL(folder), status.toJson(), JsonWriter::Style::compact);
}

std::optional<ResolveCloudLoginBlock> loadLoginBlock(const std::string& folder)
{
    const auto object = JsonFile::readObject(loginBlockURL(folder));
    if (!object) return std::nullopt;
    return ResolveCloudLoginBlock::fromJson(*object);
}

std::optional<ResolveCloudLoginBlock> activeLoginBlock(const ResolveCloudConnection& connection, Date now,
                                                       const std::string& folder)
{
    auto block = loadLoginBlock(folder);
    if (!block || !block->applies(connection, now)) return std::nullopt;
    return block;
}

void writeLoginBlock(const ResolveCloudLoginBlock& block, const std::string& folder)
{
    JsonFile::write(loginBlockURL(folder), block.toJson(), JsonWriter::Style::compact, ownerOnly);
}

void clearLoginBlock(const std::string& folder) { unlink(loginBlockURL(folder).c_str()); }

} // namespace ResolveCloudLibraryFiles
