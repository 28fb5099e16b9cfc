// Volume scan throughput: a generated tree of 200,000 files in 20,000 folders on tmpfs
// (/dev/shm) scanned into a fresh catalog, full-text rebuild included, beside find(1)
// printing the size and modification time of every item of the same tree in the same
// run. The catalog lives on tmpfs too, so the figures are the scanner's own cost.
//
// Usage: ScanBench [rounds, default 3]. Build it optimised (scripts/run.sh's build/).
#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogScanner.h"
#include "Platform/Subprocess.h"
#include "TestSupport/GeneratedTree.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Stopwatch = std::chrono::steady_clock;

constexpr int folders = 20000;
constexpr int filesPerFolder = 10;
// The scanner sleeps this long after every batch of 1000 rows.
constexpr double napSeconds = 0.008;

double secondsSince(Stopwatch::time_point start)
{
    return std::chrono::duration<double>(Stopwatch::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double timeFind(const std::string& tree)
{
    const auto start = Stopwatch::now();
    const auto result = Subprocess::run({"find", tree, "-printf", "%s %T@\\n"});
    const double seconds = secondsSince(start);
    if (result.exitStatus != 0) {
        throw std::runtime_error("find failed: " + result.err);
    }
    return seconds;
}

struct ScanFigures {
    double total = 0; // the whole call: walk, batches, full-text rebuild, scan stamp
    double walk = 0;  // until the final progress report, before the full-text rebuild
    int64_t rows = 0;
};

ScanFigures timeScan(const std::string& tree)
{
    TemporaryDirectory catalogFolder;
    CatalogDatabase catalog(catalogFolder.path());
    catalog.onWrite([] {}); // the open's queued upgrade stays out of the figure
    ScanFigures figures;
    const auto start = Stopwatch::now();
    CatalogScanner::scanVolume(catalog, "bench", tree, [&](const ScanProgress& progress) {
        if (!progress.currentPath) {
            figures.walk = secondsSince(start);
            figures.rows = progress.count;
        }
    });
    figures.total = secondsSince(start);
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = std::max(argc > 1 ? std::atoi(argv[1]) : 3, 1);
    ScopedEnvironment environment;
    environment.set("TMPDIR", "/dev/shm");
    TemporaryDirectory tree;
    const int64_t items = GeneratedTree::make(tree.path(), folders, filesPerFolder);
    std::printf("tree: %d files in %d folders on /dev/shm; %d rounds, medians\n", folders * filesPerFolder, folders,
                rounds);

    timeFind(tree.path()); // warm the dentry and inode caches for both
    std::vector<double> findSeconds, totalSeconds, walkSeconds;
    int64_t rows = 0;
    for (int round = 0; round < rounds; ++round) {
        findSeconds.push_back(timeFind(tree.path()));
        const ScanFigures scan = timeScan(tree.path());
        totalSeconds.push_back(scan.total);
        walkSeconds.push_back(scan.walk);
        rows = scan.rows;
    }
    if (rows != items) {
        std::fprintf(stderr, "scan recorded %lld rows of %lld items\n", static_cast<long long>(rows),
                     static_cast<long long>(items));
        return 1;
    }
    const double find = median(findSeconds);
    const double total = median(totalSeconds);
    const double walk = median(walkSeconds);
    const double naps = static_cast<double>(rows / 1000) * napSeconds;
    std::printf("find -printf '%%s %%T@'      %7.3f s  %10.0f items/s\n", find, static_cast<double>(items) / find);
    std::printf("CatalogScanner.scanVolume  %7.3f s  %10.0f files/s   (walk and rows %.3f s, of which batch naps"
                " %.3f s; full-text rebuild %.3f s)\n",
                total, static_cast<double>(rows) / total, walk, naps, total - walk);
    std::printf("scan / find: %.2fx (goal <= 3x); without the batch naps %.2fx\n", total / find,
                (total - naps) / find);
    return 0;
}
