/*
 * Stores the helper's snapshot and a request to show the main window as files in the STAVRA
 * folder, and follows each with a distributed notification. The notification prompts processes
 * that are listening; the file remains for one that looks later.
 */
#include "Resolve/ResolveHelperStatus.h"

#include "Platform/Clock.h"
#include "Platform/DistributedNotifications.h"
#include "Platform/Files.h"
#include "Platform/JsonFile.h"
#include "Platform/Paths.h"

#include <unistd.h>

namespace ResolveHelperStatus {

std::string directory()
{
    // Always STAVRA: unlike the catalog programs, the Resolve side never looks for
    // the older spellings of the folder.
    std::string folder = Paths::join(Paths::userDataDirectory(), "STAVRA");
    Files::createDirectories(folder);
    return folder;
}

std::string url() { return Paths::join(directory(), "resolve-helper-status.json"); }
std::string showMainWindowURL() { return Paths::join(directory(), "show-main-window"); }

ResolveHelperSnapshot load()
{
    const auto object = JsonFile::readObject(url());
    if (!object) return ResolveHelperSnapshot::empty();
    return ResolveHelperSnapshot::fromJson(*object).value_or(ResolveHelperSnapshot::empty());
}

void write(const ResolveHelperSnapshot& snapshot) { writeAnnounced(url(), snapshot.toJson(), didUpdateNotification); }

void writeAnnounced(const std::string& path, const nlohmann::json& record, const char* notification)
{
    // The record goes to disk before the notification, so that a receiver can read the new one; a
    // record that cannot be encoded is not announced.
    if (JsonFile::write(path, record, JsonWriter::Style::pretty) == JsonFile::WriteResult::unencodable) return;
    DistributedNotifications::post(notification);
}

void requestShowMainWindow()
{
    Files::atomicReplace(showMainWindowURL(), "");
    DistributedNotifications::post(showMainWindowNotification);
}

bool hasPendingShowMainWindow(double maxAge)
{
    const auto modified = Files::modificationDate(showMainWindowURL());
    if (!modified) return false;
    // The age of a request is taken from its file's modification time, and one exactly maxAge
    // seconds old has expired.
    const double age = std::chrono::duration<double>(Clock::now() - *modified).count();
    return age < maxAge;
}

bool consumeShowMainWindowRequest(double maxAge)
{
    // The age must be read before the file is removed. An expired request is removed too, so it is
    // not looked at again.
    const bool pending = hasPendingShowMainWindow(maxAge);
    unlink(showMainWindowURL().c_str());
    return pending;
}

} // namespace ResolveHelperStatus
