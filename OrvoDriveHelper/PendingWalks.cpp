#include "OrvoDriveHelper/PendingWalks.h"

#include "Catalog/CatalogItemRule.h"
#include "Platform/Files/JsonFile.h"
#include "Platform/Files/Paths.h"
#include "Support/StavraSupportPaths.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace PendingWalks {

namespace {

// The folder itself and every folder above it on the drive, the whole drive ("") first.
bool coveredBy(const Folders& folders, const std::string& folder)
{
    if (folders.contains("")) {
        return true;
    }
    for (size_t slash = folder.find('/'); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        if (folders.contains(folder.substr(0, slash))) {
            return true;
        }
    }
    return folders.contains(folder);
}

// The folder cut at its first name the catalog cannot hold.
std::string safePart(const std::string& folder)
{
    size_t end = 0;
    for (size_t start = 0; start <= folder.size();) {
        size_t slash = folder.find('/', start);
        if (slash == std::string::npos) {
            slash = folder.size();
        }
        if (!CatalogItemRule::isSafeName(std::string_view(folder).substr(start, slash - start))) {
            break;
        }
        end = slash;
        start = slash + 1;
    }
    return folder.substr(0, end);
}

} // namespace

std::string url()
{
    return Paths::join(StavraSupportPaths::primaryRoot(), "drive-helper-pending-walks.json");
}

bool add(Folders& folders, const std::string& folder)
{
    const std::string safe = safePart(folder);
    if (coveredBy(folders, safe)) {
        return false;
    }
    if (safe.empty()) {
        folders.clear();
    } else {
        // The folders inside it: "<safe>/" up to, not including, "<safe>0" ('0' follows '/').
        folders.erase(folders.lower_bound(safe + "/"), folders.lower_bound(safe + "0"));
    }
    folders.insert(safe);
    if (folders.size() > folderLimit) {
        folders = {""};
    }
    return true;
}

bool add(Folders& folders, const Folders& more)
{
    bool grew = false;
    for (const auto& folder : more) {
        grew = add(folders, folder) || grew;
    }
    return grew;
}

ByDrive load()
{
    ByDrive walks;
    const auto journal = JsonFile::readObject(url());
    if (!journal || !journal->contains("drives") || !(*journal)["drives"].is_object()) {
        return walks;
    }
    for (const auto& [driveId, folders] : (*journal)["drives"].items()) {
        if (!folders.is_array()) {
            continue;
        }
        Folders kept;
        for (const auto& folder : folders) {
            // Only what add() writes: "" or a path of safe names.
            if (folder.is_string() && (folder.get<std::string>().empty() || CatalogItemRule::isSafePath(folder.get<std::string>()))) {
                add(kept, folder.get<std::string>());
            }
        }
        if (!kept.empty()) {
            walks[driveId] = std::move(kept);
        }
    }
    return walks;
}

bool save(const ByDrive& walks)
{
    nlohmann::json drives = nlohmann::json::object();
    for (const auto& [driveId, folders] : walks) {
        if (!folders.empty()) {
            drives[driveId] = folders;
        }
    }
    if (drives.empty()) {
        std::error_code error;
        std::filesystem::remove(url(), error);
        errno = error.value();
        return !error;
    }
    return JsonFile::write(url(), {{"drives", std::move(drives)}}, JsonWriter::Style::compact)
        == JsonFile::WriteResult::written;
}

} // namespace PendingWalks
