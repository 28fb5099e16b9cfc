/*
 * Fills test catalogs through CatalogWrites and inspects them from a separate sqlite3 process,
 * which sees only what is committed to the file. Outside a bulk import, addFile writes a row's
 * full-text row with it. During one, those rows wait for endBulkImport with the drive's id, so
 * expectFullTextMatchesFiles can pass only afterwards.
 */
#include "Catalog/CatalogTestSupport.h"

#include "Catalog/CatalogWrites.h"
#include "Platform/Files/Paths.h"
#include "Platform/Process/Subprocess.h"

#include <gtest/gtest.h>

#include <thread>

namespace CatalogTestSupport {

// The shell waits for a busy catalog, as any other program writing it does.
std::string shell(const std::string& database, const std::string& sql)
{
    auto result = Subprocess::run({"sqlite3", "-cmd", ".timeout 10000", database}, sql);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result.out;
}

void drainWriter(CatalogDatabase& catalog)
{
    catalog.onWrite([] {});
}

void addDrive(CatalogDatabase& catalog, const std::string& driveId, const std::string& name, bool connected)
{
    CatalogWrites::upsertDrive(catalog, driveId, std::nullopt, std::nullopt, name, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, connected);
}

void addFile(CatalogDatabase& catalog, const std::string& driveId, const std::string& path, std::optional<int64_t> size,
    bool isDir, bool reachable)
{
    // "A/B/Clip001.mov" has its last slash at 3, giving parent "A/B"; "Clip" has none, giving an
    // empty parent.
    const size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
    CatalogWrites::insertFile(catalog, driveId, path, Paths::lastComponent(path), parent, size, isDir, 1.5e9,
        "2024-05-06T07:08:09Z", reachable);
}

std::vector<std::string> rowKeys(const std::vector<FileRow>& rows)
{
    std::vector<std::string> keys;
    for (const FileRow& row : rows) {
        keys.push_back(row.driveId + ":" + row.relativePath);
    }
    return keys;
}

void expectFullTextMatchesFiles(const std::string& database)
{
    // EXCEPT compares sets, so a duplicated full-text row shows only in the count difference. The
    // integrity check prints nothing when it passes; a failure shows in the exit status that
    // shell() expects to be 0.
    EXPECT_EQ(shell(database,
                  "SELECT (SELECT count(*) FROM files) - (SELECT count(*) FROM files_fts);"
                  "SELECT count(*) FROM (SELECT drive_id, relative_path, file_name FROM files"
                  " EXCEPT SELECT drive_id, relative_path, file_name FROM files_fts);"
                  "SELECT count(*) FROM (SELECT drive_id, relative_path, file_name FROM files_fts"
                  " EXCEPT SELECT drive_id, relative_path, file_name FROM files);"
                  "INSERT INTO files_fts(files_fts) VALUES('integrity-check');"),
        "0\n0\n0\n");
}

// The folder member is declared before the catalog, so it exists first and is destroyed last.
TestCatalog::TestCatalog()
    : catalog(folder.path())
{
    drainWriter(catalog);
}

} // namespace CatalogTestSupport
