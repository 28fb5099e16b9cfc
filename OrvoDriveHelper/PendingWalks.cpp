#include "OrvoDriveHelper/PendingWalks.h"

#include "Catalog/CatalogItemRule.h"
#include "Platform/Files/Files.h"
#include "Platform/Files/JsonFile.h"
#include "Platform/Files/Paths.h"
#include "Support/StavraSupportPaths.h"

#include <algorithm>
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

size_t depthOf(const std::string& folder)
{
    return folder.empty() ? 0 : static_cast<size_t>(std::count(folder.begin(), folder.end(), '/')) + 1;
}

// The folder's first `depth` names; "" (the whole drive) for none.
std::string cut(const std::string& folder, size_t depth)
{
    size_t end = 0;
    for (size_t names = 0; names < depth && end < folder.size(); ++names) {
        const size_t slash = folder.find('/', names == 0 ? 0 : end + 1);
        end = slash == std::string::npos ? folder.size() : slash;
    }
    return folder.substr(0, end);
}

// The journal with every folder cut to its first `depth` names.
nlohmann::json journal(const ByDrive& walks, size_t depth)
{
    nlohmann::json drives = nlohmann::json::object();
    for (const auto& [driveId, folders] : walks) {
        Folders kept;
        for (const auto& folder : folders) {
            add(kept, cut(folder, depth));
        }
        if (!kept.empty()) {
            drives[driveId] = kept;
        }
    }
    return {{"drives", std::move(drives)}};
}

// Whether load() reads it back.
bool fits(const nlohmann::json& journal)
{
    const auto text = JsonWriter::serialize(journal, JsonWriter::Style::compact);
    return text && text->size() <= JsonFile::largestStateFile;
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

std::optional<ByDrive> load()
{
    const auto journal = JsonFile::readObject(url());
    if (!journal) {
        return Files::itemExists(url()) ? std::nullopt : std::optional(ByDrive{});
    }
    if (!journal->contains("drives") || !(*journal)["drives"].is_object()) {
        return std::nullopt;
    }
    ByDrive walks;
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
    size_t deepest = 0;
    bool any = false;
    for (const auto& [driveId, folders] : walks) {
        for (const auto& folder : folders) {
            deepest = std::max(deepest, depthOf(folder));
            any = true;
        }
    }
    if (!any) {
        std::error_code error;
        std::filesystem::remove(url(), error);
        errno = error.value();
        return !error;
    }
    // A journal the reader would refuse loses all it holds: folders too many or too long
    // stand for the folders above them, as deep as fits, found by halving (a shallower
    // cut never makes the journal larger).
    nlohmann::json fitted = journal(walks, deepest);
    if (!fits(fitted)) {
        fitted = journal(walks, 0);
        if (!fits(fitted)) {
            errno = EFBIG;
            return false;
        }
        size_t shallow = 0; // a cut that fits
        size_t deep = deepest; // one that does not
        while (deep - shallow > 1) {
            const size_t depth = shallow + (deep - shallow) / 2;
            auto tried = journal(walks, depth);
            if (fits(tried)) {
                shallow = depth;
                fitted = std::move(tried);
            } else {
                deep = depth;
            }
        }
    }
    return JsonFile::write(url(), fitted, JsonWriter::Style::compact) == JsonFile::WriteResult::written;
}

} // namespace PendingWalks
