// What the catalog's tests share: a catalog in a fresh folder, the real sqlite3 shell as
// an independent reader and writer of its file, and the check that every file row has
// exactly its one full-text row.
#pragma once

#include "Catalog/CatalogDatabase.h"
#include "Catalog/FileRow.h"
#include "Platform/Process/Clock.h"
#include "TestSupport/TemporaryDirectory.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace CatalogTestSupport {

// Runs SQL through the sqlite3 shell; its standard output.
std::string shell(const std::string& database, const std::string& sql);

// Returns once the writer queue has run everything queued so far.
void drainWriter(CatalogDatabase& catalog);

// Runs the work on a thread of its own, where catalog reads take the read queue without
// the main-thread warning.
template <class F> auto offMain(F&& work) { return std::async(std::launch::async, std::forward<F>(work)).get(); }

// Records a drive with only its name and connection.
void addDrive(CatalogDatabase& catalog, const std::string& driveId, const std::string& name, bool connected = true);

// Records a file or folder at the path, its name and parent taken from the path.
void addFile(CatalogDatabase& catalog, const std::string& driveId, const std::string& path, std::optional<int64_t> size,
    bool isDir = false, bool reachable = true);

// "<drive id>:<relative path>" of each row, in order.
std::vector<std::string> rowKeys(const std::vector<FileRow>& rows);

// files and files_fts hold the same (drive, path, name) rows, once each, and FTS5's own
// integrity check passes.
void expectFullTextMatchesFiles(const std::string& database);

// A clock the test sets by hand (seconds since 1970), readable from every thread.
class ManualClock {
public:
    explicit ManualClock(double seconds) { set(seconds); }
    void set(double seconds) { micros_ = static_cast<int64_t>(seconds * 1e6); }

private:
    std::atomic<int64_t> micros_;
    Clock::Override override_ {[this] { return Date {std::chrono::microseconds {micros_.load()}}; }};
};

struct TestCatalog {
    TestCatalog();
    TemporaryDirectory folder;
    CatalogDatabase catalog;
    std::string sql(const std::string& statements) const { return shell(catalog.path(), statements); }
};

} // namespace CatalogTestSupport
