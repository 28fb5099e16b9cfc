// The support folder that the catalog programs share with the main application, the
// catalog folder inside it and the named items under it. Nothing is cached: every
// call works its path out again and may create folders on the way.
#pragma once

#include <string>

namespace StavraSupportPaths {

// The per-user data folder ($XDG_DATA_HOME, else ~/.local/share); never created.
std::string homeSupport();

// The first existing item of STAVRA, stavra, Stavra and Orvo under homeSupport(), else
// a newly created STAVRA.
std::string primaryRoot();

// <primaryRoot>/file-catalog when it exists, else the legacy ~/.stavra-catalog when
// that exists, else a newly created <primaryRoot>/file-catalog.
std::string fileCatalogDir();

// Writes "[]\n" (or "{}\n") atomically when nothing exists at the path; an existing
// item is left as it is. Failures are ignored.
void ensureFile(const std::string& path, bool emptyJSONArray = true);

// Items under primaryRoot() that the main application keeps. The folders marked
// "created" are made (with parents) on every call.
std::string transferHistoryURL();
std::string fileMovesURL();
std::string smartImportSessionsDir();
std::string timecodeSyncCacheDir();         // created
std::string lutsDir();                      // created
std::string cloudDriveDir();                // created
std::string resolvePostgresDir();           // created
std::string resolveLibrarySnapshotsDir();   // created
std::string backupCheckpointsDir();         // created
std::string transferJournalsDir();          // created

} // namespace StavraSupportPaths
