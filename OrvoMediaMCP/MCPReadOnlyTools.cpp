// Handlers of the MCP tools that change nothing.
#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogListings.h"
#include "Catalog/CatalogSearch.h"
#include "Catalog/CatalogWrites.h"
#include "CatalogCore/TransferActivity.h"
#include "OrvoMediaMCP/FolderListingCache.h"
#include "OrvoMediaMCP/MCPAudit.h"
#include "OrvoMediaMCP/MCPError.h"
#include "OrvoMediaMCP/MCPSafety.h"
#include "OrvoMediaMCP/MCPTools.h"
#include "Platform/Files/Paths.h"
#include "Platform/Formats/Iso8601.h"
#include "Platform/Formats/Text.h"
#include "Platform/Mounts/MountTable.h"
#include "Platform/Mounts/SystemPaths.h"
#include "Platform/Process/Clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace MCPTools {
namespace {

// Names compare by the code points of their normalization form C, so canonically
// equivalent names compare equal. Plain ASCII is its own normal form.
std::string sortKey(const std::string& name)
{
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? name : Text::nfc(name);
}

bool textOrder(const std::string& a, const std::string& b) { return sortKey(a) < sortKey(b); }

// The status of the file at the path, found through the sandbox (a link at its end
// followed); nothing when it lies outside the roots, is missing or is a folder.
std::optional<std::pair<std::string, struct stat>> allowedFile(const MCPSafety::Sandbox& sandbox, const std::string& path)
{
    try {
        const auto item = sandbox.locate(path, RootSet::LastLink::follow);
        struct stat status;
        if (item.hasParent() && item.folder.statusOf(item.name(), status) && !S_ISDIR(status.st_mode)) {
            return std::pair(item.path(), status);
        }
    } catch (const MCPError&) {
    }
    return std::nullopt;
}

Date modificationDate(const struct stat& status)
{
    return Date(std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::microseconds(status.st_mtim.tv_nsec / 1000));
}

Json modificationTime(const struct stat& status) { return Iso8601::formatUTC(modificationDate(status), false); }

Json optionalJson(const auto& value) { return value ? Json(*value) : Json(); }

} // namespace

Json volumes(const Json&)
{
    // Only the mount points count: a folder made for a drive, or left behind by one, is
    // on this computer's own disk. Each is judged, and measured, through one descriptor.
    const std::string root = Paths::volumesRoot();
    const std::string resolvedRoot = Paths::resolveLinks(root);
    const auto table = MountTable::read(SystemPaths::current().mountInfo);
    std::error_code error;
    const auto folder = FileTree::Folder::open(resolvedRoot, error);
    std::vector<std::string> names;
    for (auto& entry : folder.isOpen() ? folder.entries(error) : std::vector<FileTree::Entry>{}) {
        if (!entry.name.starts_with('.') && entry.type == FileTree::EntryType::directory) {
            names.push_back(std::move(entry.name));
        }
    }
    std::sort(names.begin(), names.end(), textOrder);
    Json entries = Json::array();
    for (const auto& name : names) {
        const FileTree::Folder drive = folder.openChild(name, error);
        if (error || !MCPSafety::isOnDrive(table, drive, "", Paths::join(resolvedRoot, name))) {
            continue;
        }
        Json entry = {{"name", name}, {"path", Paths::join(root, name)}};
        struct statvfs capacity;
        if (fstatvfs(drive.descriptor(), &capacity) == 0) {
            entry["totalBytes"] = static_cast<uint64_t>(capacity.f_blocks) * capacity.f_frsize;
            entry["freeBytes"] = static_cast<uint64_t>(capacity.f_bavail) * capacity.f_frsize;
        }
        entries.push_back(std::move(entry));
    }
    return {{"volumes", std::move(entries)}};
}

Json browse(const Json& arguments)
{
    const auto folder = MCPSafety::Sandbox().locate(requiredText(arguments, "dir"), RootSet::LastLink::follow);
    if (!folder.rest.empty()) {
        throw MCPError::badArgs("Not a directory: " + folder.path());
    }
    const int64_t limit = integer(arguments, "limit", 200, 1, 500);
    const int64_t offset = integer(arguments, "offset", 0, 0, INT64_MAX);

    // Listed and examined through the folder found in the sandbox, not by its path. The
    // entry's own type, as the folder records it, tells folders apart; only the entries
    // of the page are examined further. Paging through a large folder asks for the same
    // listing many times over, so it is kept while the folder stays as it was.
    static FolderListingCache listings(8, std::chrono::milliseconds(100), std::chrono::seconds(10));
    const auto shared = listings.listing(folder.folder, [&](bool& complete) {
        std::error_code error;
        std::vector<std::pair<std::string, ListedEntry>> keyed; // by the name in normalization form C
        for (auto& entry : folder.folder.entries(error)) {
            std::string key = sortKey(entry.name);
            keyed.emplace_back(std::move(key),
                ListedEntry {std::move(entry.name), entry.type == FileTree::EntryType::directory});
        }
        complete = !error;
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::stable_partition(keyed.begin(), keyed.end(), [](const auto& entry) { return entry.second.directory; });
        FolderListingCache::Listing sorted;
        sorted.reserve(keyed.size());
        for (auto& entry : keyed) {
            sorted.push_back(std::move(entry.second));
        }
        return sorted;
    });
    const FolderListingCache::Listing& listed = *shared;

    Json page = Json::array();
    for (size_t i = static_cast<size_t>(std::min<int64_t>(offset, static_cast<int64_t>(listed.size())));
         i < listed.size() && page.size() < static_cast<size_t>(limit); ++i) {
        const ListedEntry& entry = listed[i];
        struct stat status;
        const bool known = folder.folder.statusOf(entry.name, status);
        page.push_back({{"name", entry.name},
                        {"path", Paths::join(folder.folderPath, entry.name)},
                        {"isDir", entry.directory},
                        {"size", known && !entry.directory ? Json(static_cast<int64_t>(status.st_size)) : Json()},
                        {"mtime", known ? modificationTime(status) : Json()},
                        {"hidden", entry.name.starts_with('.')}});
    }
    return {{"total", listed.size()}, {"entries", std::move(page)}};
}

namespace {

// Set once a tool has used the catalog, which opens it.
std::atomic<bool> catalogUsed {false};

void throwWhenUnreadable(const CatalogDatabase& catalog)
{
    if (const auto problem = catalog.problem(); problem && !problem->readable) {
        throw MCPError::unavailable(problem->message);
    }
}

} // namespace

Json readingCatalog(const std::function<Json(CatalogDatabase&)>& reads)
{
    CatalogDatabase& catalog = CatalogDatabase::shared();
    catalogUsed = true;
    catalog.reopenIfChanged();
    throwWhenUnreadable(catalog);
    Json answer = reads(catalog);
    // A read that failed answered nothing; the failure that made the file unusable is
    // what the caller is told.
    throwWhenUnreadable(catalog);
    return answer;
}

void letGoOfCatalog()
{
    if (catalogUsed) {
        CatalogDatabase::shared().letGo();
    }
}

std::optional<std::pair<std::string, std::string>> driveIdentity(const std::string& path)
{
    const std::string standardized = Paths::standardize(path);
    std::optional<std::pair<std::string, std::string>> best;
    size_t bestLength = 0;
    for (const auto& drive : CatalogWrites::allDrives(CatalogDatabase::shared())) {
        if (!drive.mountPath || drive.mountPath->empty()) {
            continue;
        }
        const std::string mount = Paths::standardize(*drive.mountPath);
        if (Paths::isAtOrBelow(standardized, mount) && (!best || mount.size() > bestLength)) {
            const std::string relative = standardized == mount ? "" : standardized.substr(mount == "/" ? 1 : mount.size() + 1);
            best.emplace(drive.driveId, relative);
            bestLength = mount.size();
        }
    }
    return best;
}

std::optional<std::string> rowMount(const std::string& driveId)
{
    for (const auto& drive : CatalogWrites::allDrives(CatalogDatabase::shared())) {
        if (drive.driveId == driveId) {
            return drive.mountPath;
        }
    }
    return std::nullopt;
}

Json catalogSearch(const Json& arguments)
{
    const std::string query = text(arguments, "query");
    if (Text::graphemeCount(query) < 2) {
        throw MCPError::badArgs("Query needs at least 2 characters.");
    }
    const auto driveId = optString(arguments, "driveId");
    const int64_t limit = integer(arguments, "limit", 100, 1, 200);
    return readingCatalog([&](CatalogDatabase& catalog) {
        const auto hits = CatalogSearch::search(catalog, query, std::nullopt,
                                                driveId ? std::optional(std::set<std::string>{*driveId}) : std::nullopt,
                                                SearchScopeFilter::all, limit);
        std::map<std::string, DriveRow> drives;
        for (auto& drive : CatalogWrites::allDrives(catalog)) {
            drives.emplace(drive.driveId, std::move(drive));
        }
        Json results = Json::array();
        for (const auto& hit : hits) {
            const auto drive = drives.find(hit.driveId);
            const bool known = drive != drives.end();
            results.push_back({{"drive", known ? drive->second.name : hit.driveId},
                               {"driveId", hit.driveId},
                               {"relativePath", hit.relativePath},
                               {"fileName", hit.fileName},
                               {"size", optionalJson(hit.fileSize)},
                               {"isDir", hit.isDirectory},
                               {"reachable", hit.reachable},
                               {"mounted", known && drive->second.connected}});
        }
        return Json {{"hits", std::move(results)}};
    });
}

Json catalogDrives(const Json&)
{
    return readingCatalog([](CatalogDatabase& catalog) {
        Json drives = Json::array();
        for (const auto& drive : CatalogWrites::allDrives(catalog)) {
            drives.push_back({{"driveId", drive.driveId},
                              {"name", drive.name},
                              {"mountPath", optionalJson(drive.mountPath)},
                              {"connected", drive.connected},
                              {"lastScanAt", optionalJson(drive.lastScanAt)}});
        }
        return Json {{"drives", std::move(drives)}};
    });
}

Json duplicates(const Json& arguments)
{
    const MCPSafety::Sandbox sandbox;
    const auto item = sandbox.locate(requiredText(arguments, "path"), RootSet::LastLink::follow);
    const std::string path = item.path();
    struct stat status;
    if (!item.hasParent() || !item.folder.statusOf(item.name(), status) || S_ISDIR(status.st_mode)) {
        throw MCPError::badArgs("Not a file: " + path);
    }
    const Date modified = modificationDate(status);
    return readingCatalog([&](CatalogDatabase& catalog) {
        const auto identity = driveIdentity(path);
        const auto rows = CatalogListings::findDuplicates(
            catalog, Paths::lastComponent(path), static_cast<int64_t>(status.st_size),
            identity ? std::optional(identity->first) : std::nullopt,
            identity ? std::optional(identity->second) : std::nullopt, 50);
        Json entries = Json::array();
        for (const auto& row : rows) {
            Json absPath;
            Json skew;
            bool verified = false;
            const auto mount = rowMount(row.driveId);
            if (mount) {
                // A live twin is only looked at inside the allowed roots, where it resolves to.
                const auto live = allowedFile(sandbox, Paths::join(*mount, row.relativePath));
                if (live && live->first != path) {
                    absPath = live->first;
                    const double seconds =
                        std::abs(std::chrono::duration<double>(modificationDate(live->second) - modified).count());
                    skew = seconds;
                    verified = seconds <= 2.5;
                }
            }
            entries.push_back({{"driveId", row.driveId},
                               {"relativePath", row.relativePath},
                               {"absPath", absPath},
                               {"size", optionalJson(row.fileSize)},
                               {"mtimeSkewSec", skew},
                               {"liveVerified", verified}});
        }
        return Json {{"duplicates", std::move(entries)}};
    });
}

Json transferState(const Json&)
{
    const auto beacon = TransferActivity::snapshot();
    if (!beacon) {
        return {{"active", false}};
    }
    return {{"active", true}, {"mounts", beacon->mounts}, {"startedAt", optionalJson(beacon->startedAt)}};
}

Json movesAudit(const Json& arguments)
{
    const auto records = MCPAudit::tail(static_cast<int>(integer(arguments, "limit", 50, 1, 200)));
    return {{"moves", records}};
}

} // namespace MCPTools
