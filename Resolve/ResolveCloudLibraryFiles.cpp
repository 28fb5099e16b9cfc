/*
 * Keeps the cloud library's connection, status and login block as three JSON files in one folder,
 * and reads them back on each call without caching. Paths come from directory(), which creates the
 * folder first, so even a lookup can create it. A failed connection write throws, while the
 * results of the status and login block writes are dropped.
 */
#include "Resolve/ResolveCloudLibraryFiles.h"

#include "Platform/Files.h"
#include "Platform/JsonFile.h"
#include "Platform/Paths.h"
#include "Resolve/ResolveHelperStatus.h"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace ResolveCloudLibraryFiles {

namespace {

// For the files that hold a secret or a hash of one.
constexpr mode_t ownerOnly = 0600;

} // namespace

std::string directory()
{
    std::string folder = Paths::join(ResolveHelperStatus::directory(), "resolve-cloud");
    Files::createDirectories(folder, 0700);
    return folder;
}

std::string connectionURL() { return Paths::join(directory(), "connection.json"); }
std::string statusURL() { return Paths::join(directory(), "status.json"); }
std::string loginBlockURL() { return Paths::join(directory(), "login-block.json"); }

std::optional<ResolveCloudConnection> loadConnection()
{
    const auto object = JsonFile::readObject(connectionURL());
    if (!object) return std::nullopt;
    return ResolveCloudConnection::fromJson(*object);
}

bool hasConnection() { return Files::itemExists(connectionURL()); }

std::optional<Date> connectionModifiedAt() { return Files::modificationDate(connectionURL()); }

void writeConnection(const ResolveCloudConnection& connection)
{
    // The time stamp is copied across before comparing, so a connection that differs only in
    // updatedAt is not written again. The file then keeps its modification time, which
    // connectionModifiedAt() reports, and its older updatedAt.
    if (auto stored = loadConnection()) {
        stored->updatedAt = connection.updatedAt;
        if (*stored == connection) return;
    }
    const std::string path = connectionURL();
    const auto result = JsonFile::write(path, connection.toJson(), JsonWriter::Style::compact, ownerOnly);
    // errno is saved at once, since building the message below allocates and may change it.
    const int error = errno;
    if (result == JsonFile::WriteResult::unencodable)
        throw std::system_error(EINVAL, std::generic_category(), "cannot encode the settings for " + path);
    if (result == JsonFile::WriteResult::failed)
        throw std::system_error(error, std::generic_category(), "cannot write " + path);
}

void removeConnection() { unlink(connectionURL().c_str()); }

ResolveCloudStatus loadStatus()
{
    const auto object = JsonFile::readObject(statusURL());
    if (!object) return ResolveCloudStatus::off();
    // A missing object and a record that fromJson rejects both read as off, so the caller gets a
    // status either way.
    return ResolveCloudStatus::fromJson(*object).value_or(ResolveCloudStatus::off());
}

void writeStatus(const ResolveCloudStatus& status)
{
    JsonFile::write(statusURL(), status.toJson(), JsonWriter::Style::compact);
}

std::optional<ResolveCloudLoginBlock> loadLoginBlock()
{
    const auto object = JsonFile::readObject(loginBlockURL());
    if (!object) return std::nullopt;
    return ResolveCloudLoginBlock::fromJson(*object);
}

std::optional<ResolveCloudLoginBlock> activeLoginBlock(const ResolveCloudConnection& connection, Date now)
{
    auto block = loadLoginBlock();
    // A block that does not apply to this connection at this time is passed over here but stays on
    // disk.
    if (!block || !block->applies(connection, now)) return std::nullopt;
    return block;
}

void writeLoginBlock(const ResolveCloudLoginBlock& block)
{
    JsonFile::write(loginBlockURL(), block.toJson(), JsonWriter::Style::compact, ownerOnly);
}

void clearLoginBlock() { unlink(loginBlockURL().c_str()); }

} // namespace ResolveCloudLibraryFiles
