// The cloud-library files in the owner-only folder STAVRA/resolve-cloud: the settings
// (connection.json, written by the main application, read by the forwarder), the
// forwarder's state (status.json) and the block of a rejected login (login-block.json).
// Writers replace whole files atomically and readers poll; no lock or notification
// goes with them. Every operation works on directory() unless it is given another
// folder (the forwarder can be pointed at a folder of its own, as tests do). Reads never fail; only writeConnection reports an error.
// connection.json holds the database password, the client key and its pass phrase,
// and login-block.json an unsalted hash of the password: both are created owner-only
// (0600) from their first byte, and none of their content is ever logged.
#pragma once

#include "Platform/Files/Files.h"
#include "Platform/Process/Clock.h"
#include "Resolve/CloudLibrary/ResolveCloudConnection.h"
#include "Resolve/CloudLibrary/ResolveCloudLoginBlock.h"
#include "Resolve/CloudLibrary/ResolveCloudStatus.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ResolveCloudLibraryFiles {

// Where DaVinci Resolve looks for its PostgreSQL project library, and where the
// forwarder listens.
inline constexpr uint16_t resolvePort = 5432;

// <ResolveHelperStatus::directory()>/resolve-cloud, created with mode 0700 when
// missing on every call (failures ignored). An existing folder keeps its mode.
std::string directory();
std::string connectionURL(const std::string& folder = directory());
std::string statusURL(const std::string& folder = directory());
std::string loginBlockURL(const std::string& folder = directory());

// Nothing when the file is missing, does not decode, is not a regular file, or is not
// this user's own (see foreignSettings()).
std::optional<ResolveCloudConnection> loadConnection(const std::string& folder = directory());
// Why the settings in the folder must not be used, as a line for the user: the folder
// or connection.json belongs to another user or can be changed by group or others,
// who could point this user's login at a server of theirs. Nothing when both are this
// user's own or missing.
std::optional<std::string> foreignSettings(const std::string& folder = directory());
// True when the folder belongs to another user: this user writes nothing into it (no
// status, no marker) and reads no status from it.
bool belongsToAnotherUser(const std::string& folder = directory());
// Whether anything is at the path of connection.json (its content is not looked at).
bool hasConnection(const std::string& folder = directory());
// What tells this version of the file from another without reading it (Files::Stamp);
// nothing when there is no file. A copy that keeps the old modification time still
// gets a new stamp.
std::optional<Files::Stamp> connectionStamp(const std::string& folder = directory());
// Replaces connection.json (compact) with the settings, owner-only from the first
// byte, unless the stored settings equal them apart from updatedAt: a new updatedAt
// alone never rewrites the file, so the forwarder finds nothing to read again.
// Throws std::system_error when the file cannot be written; the message names the
// file, never its content.
void writeConnection(const ResolveCloudConnection& connection, const std::string& folder = directory());
// Deletes connection.json; errors (a missing file included) are ignored.
void removeConnection(const std::string& folder = directory());

// ResolveCloudStatus::off() when the file is missing or does not decode. In a folder
// of another user: an error saying so (what the forwarder makes of such settings),
// whatever a file there holds.
ResolveCloudStatus loadStatus(const std::string& folder = directory());
// Replaces status.json (compact, the usual mode of new files); errors are ignored.
// Nothing is written into a folder of another user.
void writeStatus(const ResolveCloudStatus& status, const std::string& folder = directory());

// Nothing when the file is missing or does not decode (a date with a fraction of a
// second does not).
std::optional<ResolveCloudLoginBlock> loadLoginBlock(const std::string& folder = directory());
// The stored block when it applies to these settings at now; the file is left as it
// is either way.
std::optional<ResolveCloudLoginBlock> activeLoginBlock(const ResolveCloudConnection& connection, Date now,
                                                       const std::string& folder = directory());
// Replaces login-block.json (compact, owner-only); errors are ignored.
void writeLoginBlock(const ResolveCloudLoginBlock& block, const std::string& folder = directory());
// Deletes login-block.json; errors are ignored.
void clearLoginBlock(const std::string& folder = directory());

} // namespace ResolveCloudLibraryFiles
