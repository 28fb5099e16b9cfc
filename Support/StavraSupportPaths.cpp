/*
 * Works out where the program's support files live and creates some of the folders on the way.
 * Paths hang off primaryRoot(), except that fileCatalogDir() may answer with an older folder in
 * the home directory. Nothing is cached: each call looks at the disk again, so a result can change
 * once a folder appears or goes.
 */
#include "Support/StavraSupportPaths.h"

#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"

namespace StavraSupportPaths {
namespace {

// Even a call that only names a file can create the root, through primaryRoot().
std::string underRoot(const char* name) { return Paths::join(primaryRoot(), name); }

std::string createdUnderRoot(const char* name)
{
    std::string path = underRoot(name);
    Files::createDirectories(path);
    return path;
}

} // namespace

std::string homeSupport() { return Paths::userDataDirectory(); }

std::string primaryRoot()
{
    const std::string support = homeSupport();
    // The order is the precedence: with both "stavra" and "Orvo" present, "stavra" wins.
    // Reordering would switch such a user to other data.
    for (const char* name : {"STAVRA", "stavra", "Stavra", "Orvo"}) {
        std::string candidate = Paths::join(support, name);
        if (Files::itemExists(candidate)) {
            return candidate;
        }
    }
    std::string created = Paths::join(support, "STAVRA");
    Files::createDirectories(created);
    return created;
}

std::string fileCatalogDir()
{
    std::string catalog = Paths::join(primaryRoot(), "file-catalog");
    if (Files::itemExists(catalog)) {
        return catalog;
    }
    std::string legacy = Paths::join(Paths::homeDirectory(), ".stavra-catalog");
    if (Files::itemExists(legacy)) {
        return legacy;
    }
    // Created only after the older folder was ruled out; made any earlier, the new one would hide
    // it on the next call.
    Files::createDirectories(catalog);
    return catalog;
}

void ensureFile(const std::string& path, bool emptyJSONArray)
{
    Files::createDirectories(Paths::parent(path));
    // An existing file is left as it is, even when empty or of the other JSON kind.
    if (!Files::itemExists(path)) {
        Files::atomicReplace(path, emptyJSONArray ? "[]\n" : "{}\n");
    }
}

// These first three only name their item; the folders after them are created on each call.
std::string transferHistoryURL() { return underRoot("transfer-history.json"); }
std::string fileMovesURL() { return underRoot("file-moves.jsonl"); }
std::string smartImportSessionsDir() { return underRoot("smart-import-sessions"); }
std::string timecodeSyncCacheDir() { return createdUnderRoot("timecode-sync-cache"); }
std::string lutsDir() { return createdUnderRoot("luts"); }
std::string cloudDriveDir() { return createdUnderRoot("cloud-drive"); }
std::string resolvePostgresDir() { return createdUnderRoot("resolve-pg13"); }
std::string resolveLibrarySnapshotsDir() { return createdUnderRoot("resolve-library-snapshots"); }
std::string backupCheckpointsDir() { return createdUnderRoot("backup-checkpoints"); }
std::string transferJournalsDir() { return createdUnderRoot("transfer-journals"); }

} // namespace StavraSupportPaths
