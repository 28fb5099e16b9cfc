#include "Catalog/CatalogDatabase.h"

#include "Catalog/CatalogHousekeeping.h"
#include "Catalog/CatalogListings.h"
#include "Catalog/CatalogMedia.h"
#include "Catalog/CatalogScanner.h"
#include "Catalog/CatalogSearch.h"
#include "Catalog/CatalogTestSupport.h"
#include "Catalog/CatalogWrites.h"
#include "Platform/Files/Files.h"
#include "Platform/Process/Subprocess.h"
#include "TestSupport/PrivateMountNamespace.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/SpecialFiles.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <csignal>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using CatalogTestSupport::drainWriter;
using CatalogTestSupport::shell;

std::optional<std::string> readMeta(CatalogDatabase& catalog, const char* key)
{
    return catalog.onRead([&] { return catalog.meta(key); });
}

TEST(CatalogDatabase, SharedCatalogOpensInTheDataFolderWithItsSchema)
{
    TemporaryDirectory home;
    ScopedEnvironment env;
    env.set("HOME", home.path()).set("XDG_DATA_HOME", std::nullopt);

    CatalogDatabase& catalog = CatalogDatabase::shared();
    EXPECT_TRUE(catalog.isReady());
    drainWriter(catalog);
    EXPECT_FALSE(catalog.isMigrating());

    const std::string file = home / ".local/share/STAVRA/file-catalog/orvo-catalog.sqlite";
    EXPECT_EQ(catalog.path(), file);
    EXPECT_EQ(shell(file, "SELECT name FROM sqlite_master WHERE type = 'table'"
                          " AND name NOT LIKE 'files_fts_%' AND name NOT LIKE 'files_trigram_%' ORDER BY name;"),
              "drives\nfile_media\nfiles\nfiles_fts\nfiles_trigram\nmeta\n");
    EXPECT_EQ(shell(file, "SELECT name FROM sqlite_master WHERE type = 'index'"
                          " AND name NOT LIKE 'sqlite_autoindex_%' ORDER BY name;"),
              "idx_drives_uuid\nidx_file_media_drive\nidx_files_drive\nidx_files_name_size\nidx_files_parent\n");
    EXPECT_EQ(shell(file, "PRAGMA journal_mode;"), "wal\n");
    EXPECT_EQ(shell(file, "SELECT key || '=' || value FROM meta ORDER BY key;"),
              "files_trigram_complete=1\nfts_includes_drive_name=1\njson_migrated=1\nroot_parent_normalized=1\n");
}

TEST(CatalogDatabase, ReadsFromAnotherThreadWhileTheShellHoldsTheWriteLock)
{
    TemporaryDirectory folder;
    CatalogDatabase catalog(folder.path());
    drainWriter(catalog);

    Subprocess writer({"sqlite3", catalog.path()});
    writer.write("BEGIN IMMEDIATE; INSERT INTO meta VALUES('held', '1'); SELECT 'locked';\n");
    ASSERT_EQ(writer.readLine(std::chrono::seconds(10)), "locked");

    std::optional<std::string> rootFlag;
    std::optional<std::string> held;
    std::thread reader([&] {
        rootFlag = readMeta(catalog, "root_parent_normalized");
        held = readMeta(catalog, "held");
    });
    reader.join();
    EXPECT_EQ(rootFlag, "1");
    EXPECT_EQ(held, std::nullopt);

    writer.write("COMMIT;\n");
    EXPECT_EQ(writer.finish().exitStatus, 0);
    std::thread([&] { held = readMeta(catalog, "held"); }).join();
    EXPECT_EQ(held, "1");
}

TEST(CatalogDatabase, OneShotUpgradesRewriteOldRowsOnce)
{
    TemporaryDirectory folder;
    const std::string file = folder / "orvo-catalog.sqlite";
    shell(file, "CREATE TABLE files (drive_id TEXT NOT NULL, relative_path TEXT NOT NULL, file_name TEXT NOT NULL,"
                " parent_directory TEXT, file_size INTEGER, is_directory INTEGER DEFAULT 0, mtime REAL,"
                " last_seen_at TEXT, reachable INTEGER DEFAULT 0, PRIMARY KEY (drive_id, relative_path));"
                "CREATE TABLE drives (drive_id TEXT PRIMARY KEY, disk_uuid TEXT, serial_number TEXT,"
                " name TEXT NOT NULL, mount_path TEXT, total_size INTEGER, free_space INTEGER,"
                " last_seen_at TEXT, last_scan_at TEXT, is_connected INTEGER DEFAULT 0);"
                "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);"
                "INSERT INTO meta VALUES ('root_parent_normalized', 'true'), ('fts_includes_drive_name', '0');"
                "INSERT INTO drives (drive_id, name) VALUES ('d1', 'Shuttle A');"
                "INSERT INTO files (drive_id, relative_path, file_name, parent_directory) VALUES"
                " ('d1', 'a.mov', 'a.mov', '.'), ('d1', 'b.mov', 'b.mov', NULL),"
                " ('d1', 'x/c.mov', 'c.mov', 'x'), ('gone', 'd.wav', 'd.wav', '');");
    {
        CatalogDatabase catalog(folder.path());
        drainWriter(catalog);
    }
    EXPECT_EQ(shell(file, "SELECT relative_path || '|' || quote(parent_directory) FROM files ORDER BY relative_path;"),
              "a.mov|''\nb.mov|''\nd.wav|''\nx/c.mov|'x'\n");
    EXPECT_EQ(shell(file, "SELECT path_text FROM files_fts ORDER BY relative_path;"),
              "a.mov a.mov Shuttle A\nb.mov b.mov Shuttle A\nd.wav d.wav \nc.mov x/c.mov Shuttle A\n");
    EXPECT_EQ(shell(file, "SELECT key || '=' || value FROM meta ORDER BY key;"),
              "files_trigram_complete=1\nfts_includes_drive_name=1\njson_migrated=1\nroot_parent_normalized=1\n");

    // Done once: a later "." parent stays as it is.
    shell(file, "INSERT INTO files (drive_id, relative_path, file_name, parent_directory) VALUES ('d1', 'e', 'e', '.');");
    {
        CatalogDatabase catalog(folder.path());
        drainWriter(catalog);
    }
    EXPECT_EQ(shell(file, "SELECT parent_directory FROM files WHERE relative_path = 'e';"), ".\n");
}

TEST(CatalogDatabase, FailedUpgradesKeepTheOldRowsAndRunAgainLater)
{
    TemporaryDirectory folder;
    const std::string file = folder / "orvo-catalog.sqlite";
    {
        CatalogDatabase catalog(folder.path());
        drainWriter(catalog);
    }
    // Make both upgrades fail: an update trigger that aborts, and a files_fts table the
    // rebuild cannot fill.
    shell(file, "DELETE FROM meta;"
                "INSERT INTO drives (drive_id, name) VALUES ('d1', 'Shuttle');"
                "INSERT INTO files (drive_id, relative_path, file_name, parent_directory) VALUES ('d1', 'a', 'a', '.');"
                "CREATE TRIGGER refuse BEFORE UPDATE ON files BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                "DROP TABLE files_fts; CREATE TABLE files_fts (drive_id, relative_path, file_name);"
                "INSERT INTO files_fts VALUES ('d1', 'a', 'a');");
    {
        testing::internal::CaptureStderr();
        CatalogDatabase catalog(folder.path());
        drainWriter(catalog);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("[CatalogDB] refused"), std::string::npos) << log;
        EXPECT_NE(log.find("[CatalogDB] table files_fts has no column named path_text"), std::string::npos) << log;
    }
    EXPECT_EQ(shell(file, "SELECT key FROM meta ORDER BY key;"), "files_trigram_complete\njson_migrated\n");
    EXPECT_EQ(shell(file, "SELECT parent_directory FROM files;"), ".\n");
    EXPECT_EQ(shell(file, "SELECT relative_path FROM files_fts;"), "a\n");

    shell(file, "DROP TRIGGER refuse; DROP TABLE files_fts;");
    {
        CatalogDatabase catalog(folder.path());
        drainWriter(catalog);
    }
    EXPECT_EQ(shell(file, "SELECT quote(parent_directory) FROM files;"), "''\n");
    EXPECT_EQ(shell(file, "SELECT path_text FROM files_fts;"), "a a Shuttle\n");
    EXPECT_EQ(shell(file, "SELECT count(*) FROM meta WHERE value = '1';"), "4\n");
}

// The work of an open waits for another process's write lock, as every write does,
// instead of failing and waiting for the next open.
TEST(CatalogDatabase, WorkAtOpenWaitsForAnotherProcesssWriteLock)
{
    TemporaryDirectory folder;
    const std::string file = folder / "orvo-catalog.sqlite";
    {
        CatalogDatabase catalog(folder.path());
        drainWriter(catalog);
    }
    shell(file, "DELETE FROM meta WHERE key = 'fts_includes_drive_name';"
                "INSERT INTO drives (drive_id, name) VALUES ('sys', 'Macintosh HD'), ('d1', 'Shuttle');"
                "INSERT INTO files (drive_id, relative_path, file_name, parent_directory) VALUES ('d1', 'a', 'a', '');");

    Subprocess writer({"sqlite3", file});
    writer.write("BEGIN IMMEDIATE; INSERT INTO meta VALUES('held', '1'); SELECT 'locked';\n");
    ASSERT_EQ(writer.readLine(std::chrono::seconds(10)), "locked");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        writer.write("COMMIT;\n");
    });
    {
        CatalogDatabase catalog(folder.path());
        drainWriter(catalog);
    }
    release.join();
    EXPECT_EQ(writer.finish().exitStatus, 0);
    EXPECT_EQ(shell(file, "SELECT drive_id FROM drives;"), "d1\n");
    EXPECT_EQ(shell(file, "SELECT key FROM meta WHERE value = '1' ORDER BY key;"),
              "files_trigram_complete\nfts_includes_drive_name\nheld\njson_migrated\nroot_parent_normalized\n");
    EXPECT_EQ(shell(file, "SELECT path_text FROM files_fts;"), "a a Shuttle\n");
}

TEST(CatalogDatabase, UnopenableCatalogIsStillReadyAndReadsNothing)
{
    TemporaryDirectory folder;
    std::ofstream(folder / "blocker") << "not a folder";

    testing::internal::CaptureStderr();
    CatalogDatabase catalog(folder / "blocker/catalog");
    std::optional<std::string> flag;
    std::thread([&] { flag = readMeta(catalog, "root_parent_normalized"); }).join();
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(catalog.isReady());
    EXPECT_EQ(flag, std::nullopt);
    // Why it did not open is the catalog's problem, for its callers to say; the log
    // stays quiet instead of repeating it.
    EXPECT_EQ(catalog.problem(),
        CatalogProblem {.message = "The catalog " + folder / "blocker/catalog/orvo-catalog.sqlite"
                + " cannot be created: Not a directory"});
    EXPECT_EQ(log, "");
}

// The catalog path is taken by a folder: nothing opens, and every operation returns
// its empty or failed result instead of touching the absent connection.
TEST(CatalogDatabase, OperationsOnAnAbsentConnectionReturnNothing)
{
    TemporaryDirectory folder;
    ASSERT_TRUE(Files::createDirectories(folder / "orvo-catalog.sqlite"));
    testing::internal::CaptureStderr();
    {
        CatalogDatabase catalog(folder.path());
        CatalogTestSupport::addDrive(catalog, "d1", "Shuttle");
        CatalogTestSupport::addFile(catalog, "d1", "a.mov", 1);
        CatalogMedia::upsertMedia(catalog, "d1", "a.mov", 1.0, std::nullopt, 1920, 1080, 25.0);
        drainWriter(catalog);
        CatalogWrites::markDriveScanned(catalog, "d1");
        CatalogWrites::rebuildFTS(catalog, "d1");
        CatalogWrites::deleteDrive(catalog, "d1");
        EXPECT_EQ(CatalogHousekeeping::purgeOriginDrives(catalog), 0);
        EXPECT_EQ(CatalogHousekeeping::collapseDuplicateDrives(catalog), 0);
        EXPECT_EQ(CatalogScanner::scanVolume(catalog, "d1", folder.path()), CatalogScanner::ScanOutcome::failed);
        CatalogTestSupport::offMain([&] {
            EXPECT_TRUE(CatalogWrites::allDrives(catalog).empty());
            EXPECT_TRUE(CatalogSearch::search(catalog, "a.mov").empty());
            EXPECT_TRUE(CatalogListings::listDirectory(catalog, "d1", "", false).empty());
            EXPECT_TRUE(CatalogMedia::media(catalog, "d1", {"a.mov"}).empty());
        });
    }
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Files::isDirectory(folder / "orvo-catalog.sqlite"));
}

// What a caller is told when the file at the catalog's path is no catalog: the file and
// the reason, once, with the file left as it was and reads answering empty as before.
TEST(CatalogDatabase, AFileThatIsNoCatalogIsItsProblemAndStaysAsItWas)
{
    const std::string garbage(4096, 'x');
    enum class Put { garbage, folder, fifo };
    struct Case {
        Put put;
        std::string reason;
    };
    for (const auto& each : {Case {Put::garbage, " is not a database"}, Case {Put::folder, " is a folder, not a database file"},
             Case {Put::fifo, " is a FIFO, not a database file"}}) {
        SCOPED_TRACE(each.reason);
        TemporaryDirectory folder;
        const std::string file = folder / "orvo-catalog.sqlite";
        switch (each.put) {
        case Put::garbage: std::ofstream(file) << garbage; break;
        case Put::folder: ASSERT_TRUE(Files::createDirectories(file)); break;
        case Put::fifo: ASSERT_TRUE(plantFifo(file)); break;
        }
        testing::internal::CaptureStderr();
        {
            CatalogDatabase catalog(folder.path());
            EXPECT_TRUE(catalog.isReady());
            EXPECT_EQ(catalog.problem(), CatalogProblem {.message = "The catalog " + file + each.reason});
            CatalogTestSupport::addDrive(catalog, "d1", "Shuttle");
            CatalogTestSupport::offMain([&] {
                EXPECT_TRUE(CatalogWrites::allDrives(catalog).empty());
                EXPECT_TRUE(CatalogSearch::search(catalog, "Shuttle").empty());
            });
            drainWriter(catalog);
            EXPECT_FALSE(catalog.reopenIfChanged());
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        std::string left;
        struct stat status {};
        switch (each.put) {
        case Put::garbage: EXPECT_TRUE(Files::readAll(file, left) && left == garbage); break;
        case Put::folder: EXPECT_TRUE(Files::isDirectory(file)); break;
        case Put::fifo: EXPECT_TRUE(stat(file.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)); break;
        }
        EXPECT_FALSE(Files::itemExists(file + "-wal"));
    }

    TemporaryDirectory folder;
    CatalogDatabase catalog(folder.path());
    EXPECT_EQ(catalog.problem(), std::nullopt);
}

// A catalog that could not be opened opens once the file at its path changed; until
// then nothing is tried again.
TEST(CatalogDatabase, OpensAgainWhenItsFileChanged)
{
    TemporaryDirectory folder;
    const std::string file = folder / "orvo-catalog.sqlite";
    std::ofstream(file) << std::string(4096, 'x');
    CatalogDatabase catalog(folder.path());
    ASSERT_TRUE(catalog.problem());
    EXPECT_FALSE(catalog.reopenIfChanged());
    EXPECT_FALSE(catalog.reopenIfChanged());

    ASSERT_EQ(unlink(file.c_str()), 0);
    EXPECT_TRUE(catalog.reopenIfChanged());
    EXPECT_EQ(catalog.problem(), std::nullopt);
    CatalogTestSupport::addDrive(catalog, "d1", "Shuttle");
    drainWriter(catalog);
    EXPECT_EQ(shell(file, "SELECT name FROM drives;"), "Shuttle\n");
    EXPECT_EQ(shell(file, "SELECT value FROM meta WHERE key = 'json_migrated';"), "1\n");
    // Its own writes change the file: no reason to open it again.
    EXPECT_FALSE(catalog.reopenIfChanged());
}

// A catalog whose file was removed or moved aside while it was open opens the file at
// its path again, a new catalog: its writes never go to a file nobody can see.
TEST(CatalogDatabase, OpensAgainWhenItsFileIsRemovedOrMovedAside)
{
    struct Case {
        std::string what;
        std::function<int(const std::string& file)> change;
    };
    const std::vector<Case> cases = {
        {"removed", [](const std::string& file) { return unlink(file.c_str()); }},
        {"moved aside", [](const std::string& file) { return rename(file.c_str(), (file + ".old").c_str()); }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        TemporaryDirectory folder;
        const std::string file = folder / "orvo-catalog.sqlite";
        CatalogDatabase catalog(folder.path());
        CatalogTestSupport::addDrive(catalog, "d1", "Shuttle");
        drainWriter(catalog);
        ASSERT_EQ(shell(file, "SELECT name FROM drives;"), "Shuttle\n");

        ASSERT_EQ(each.change(file), 0);
        EXPECT_TRUE(catalog.reopenIfChanged());
        EXPECT_EQ(catalog.problem(), std::nullopt);
        CatalogTestSupport::addDrive(catalog, "d2", "Archive");
        drainWriter(catalog);
        EXPECT_EQ(shell(file, "SELECT name FROM drives;"), "Archive\n");
        EXPECT_FALSE(catalog.reopenIfChanged());
    }
}

// A catalog put in place by rename, its log beside it still the replaced file's: held by
// a program that has that file open (the sqlite3 shell), which closes or is killed later,
// or left by the last program to let go of that file. Opened by the program that had the
// replaced file open, or by one started only afterwards (an MCP server a client starts,
// the agent's next start), the new file is never read through that log: it is opened
// once nobody holds the replaced file, whole, its rows as they were.
TEST(CatalogDatabase, AFileReplacedIsOpenedWholeOnceNobodyHoldsTheOneItReplaced)
{
    enum class Holder { closes, isKilled, none };
    struct Case {
        std::string what;
        Holder holder;
        bool startedAfterwards;
    };
    const std::vector<Case> cases = {
        {"opened again, the shell closes", Holder::closes, false},
        {"opened again, the shell is killed", Holder::isKilled, false},
        {"started afterwards, the shell closes", Holder::closes, true},
        {"started afterwards, let go of by its last program", Holder::none, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        TemporaryDirectory folder;
        const std::string file = folder / "orvo-catalog.sqlite";
        const std::string backup = folder / "yesterday.sqlite";
        CatalogDatabase running(folder.path());
        CatalogTestSupport::addDrive(running, "d1", "Shuttle");
        drainWriter(running);
        shell(file, ".backup '" + backup + "'");
        shell(backup, "UPDATE drives SET name = 'Restored';");
        std::unique_ptr<Subprocess> holder;
        if (each.holder != Holder::none) {
            holder = std::make_unique<Subprocess>(std::vector<std::string>{"sqlite3", file});
            holder->write("SELECT name FROM drives;\n");
            ASSERT_EQ(holder->readLine(std::chrono::seconds(10)), "Shuttle");
        }
        // Rows that only the replaced file's log holds.
        CatalogTestSupport::addDrive(running, "d2", "Archive");
        drainWriter(running);
        ASSERT_EQ(rename(backup.c_str(), file.c_str()), 0);
        std::unique_ptr<CatalogDatabase> started;
        if (each.startedAfterwards) {
            // As it ends, before it noticed.
            ASSERT_TRUE(running.letGo());
            started = std::make_unique<CatalogDatabase>(folder.path());
        }
        CatalogDatabase& opening = started ? *started : running;

        if (holder) {
            const CatalogProblem waiting {.message = "The catalog " + file
                    + " was replaced while another program had it open: it is opened once that program closes the"
                      " file it replaced"};
            EXPECT_FALSE(opening.reopenIfChanged());
            EXPECT_EQ(opening.problem(), waiting);
            EXPECT_FALSE(opening.reopenIfChanged());
            EXPECT_EQ(opening.problem(), waiting);
            if (each.holder == Holder::isKilled) {
                ASSERT_EQ(kill(holder->pid(), SIGKILL), 0);
            }
            holder->finish();
            EXPECT_TRUE(opening.reopenIfChanged());
        }
        EXPECT_EQ(opening.problem(), std::nullopt);
        CatalogTestSupport::offMain([&] { EXPECT_EQ(CatalogWrites::allDrives(opening).size(), 1u); });
        EXPECT_EQ(shell(file, "PRAGMA integrity_check;"), "ok\n");
        EXPECT_EQ(shell(file, "SELECT name FROM drives;"), "Restored\n");
    }
}

// A catalog let go of between uses (the MCP server between calls) opens again as if it
// had been kept open: the scan another program has part way (rows whose full-text rows
// it builds as it ends, and its mark) is not rebuilt under it at every use.
TEST(CatalogDatabase, ACatalogLetGoOfBetweenUsesOpensAgainAsItWas)
{
    TemporaryDirectory folder;
    const std::string file = folder / "orvo-catalog.sqlite";
    CatalogDatabase catalog(folder.path());
    shell(file, "INSERT INTO files (drive_id, relative_path, file_name) VALUES ('d1', 'a.mov', 'a.mov');"
                "INSERT INTO meta VALUES ('fts_rebuild_pending:d1', '1');");
    ASSERT_TRUE(catalog.letGo());
    EXPECT_TRUE(catalog.reopenIfChanged());
    EXPECT_EQ(catalog.problem(), std::nullopt);
    CatalogTestSupport::offMain([&] { EXPECT_EQ(CatalogWrites::allDrives(catalog).size(), 0u); });
    drainWriter(catalog);
    EXPECT_EQ(shell(file, "SELECT count(*) FROM files_fts;"), "0\n");
    EXPECT_EQ(shell(file, "SELECT value FROM meta WHERE key = 'fts_rebuild_pending:d1';"), "1\n");
}

// A write that finds no room left makes that the problem: reads go on, and the catalog
// is opened again once room was freed on its disk.
TEST(CatalogDatabase, AWriteWithoutRoomIsItsProblemUntilRoomIsFreed)
{
    TemporaryDirectory folder;
    if (const auto reason = enterPrivateMountNamespace()) {
        GTEST_SKIP() << *reason;
    }
    const std::string disk = folder / "disk";
    ASSERT_TRUE(Files::createDirectories(disk));
    ASSERT_EQ(mount("orvo-test", disk.c_str(), "tmpfs", 0, "size=48m"), 0);
    {
        CatalogDatabase catalog(disk);
        CatalogTestSupport::addDrive(catalog, "before", "Archive");
        drainWriter(catalog);
        ASSERT_EQ(catalog.problem(), std::nullopt);
        // Everything but a few pages goes to another file.
        {
            std::ofstream filler(disk + "/filler");
            const std::string block(1 << 16, 'f');
            while (filler.write(block.data(), block.size())) {
            }
        }
        const std::string name(2000, 'n');
        for (int i = 0; i < 5000 && !catalog.problem(); ++i) {
            CatalogTestSupport::addDrive(catalog, "d" + std::to_string(i), name);
        }
        EXPECT_EQ(catalog.problem(),
            (CatalogProblem {.message = "The catalog " + disk + "/orvo-catalog.sqlite cannot be written: no room left on its disk",
                .readable = true,
                .noRoom = true}));
        CatalogTestSupport::offMain([&] { EXPECT_EQ(CatalogWrites::allDrives(catalog).front().name, "Archive"); });
        EXPECT_FALSE(catalog.reopenIfChanged());

        ASSERT_EQ(unlink((disk + "/filler").c_str()), 0);
        EXPECT_TRUE(catalog.reopenIfChanged());
        EXPECT_EQ(catalog.problem(), std::nullopt);
        CatalogTestSupport::addDrive(catalog, "after", "Shuttle");
        drainWriter(catalog);
        EXPECT_EQ(shell(catalog.path(), "SELECT name FROM drives WHERE drive_id = 'after';"), "Shuttle\n");
    }
    umount2(disk.c_str(), MNT_DETACH);
}

TEST(CatalogDatabase, MainThreadReadsAreLoggedEachTimeAtDebugPriority)
{
    TemporaryDirectory folder;
    CatalogDatabase catalog(folder.path());
    drainWriter(catalog);
    const std::string warning = "[CatalogDB] catalog read on the main thread — the main thread waits for it\n";
    ScopedEnvironment environment;
    environment.set("JOURNAL_STREAM", std::nullopt);

    environment.set("ORVO_LOG_DEBUG", std::nullopt);
    testing::internal::CaptureStderr();
    EXPECT_EQ(readMeta(catalog, "root_parent_normalized"), "1");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    environment.set("ORVO_LOG_DEBUG", "1");
    testing::internal::CaptureStderr();
    EXPECT_EQ(readMeta(catalog, "root_parent_normalized"), "1");
    EXPECT_EQ(readMeta(catalog, "root_parent_normalized"), "1");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), warning + warning);

    testing::internal::CaptureStderr();
    std::thread([&] { readMeta(catalog, "root_parent_normalized"); }).join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(CatalogDatabase, ReadsUseTheReadOnlyConnection)
{
    TemporaryDirectory folder;
    CatalogDatabase catalog(folder.path());
    drainWriter(catalog);
    // The read connection refuses writes; the writer connection takes them.
    std::thread([&] {
        EXPECT_FALSE(catalog.onRead([&] { return catalog.setMeta("probe", "1"); }));
        EXPECT_TRUE(catalog.onWrite([&] { return catalog.setMeta("probe", "1"); }));
    }).join();
    EXPECT_EQ(shell(catalog.path(), "SELECT value FROM meta WHERE key = 'probe';"), "1\n");
}

} // namespace
