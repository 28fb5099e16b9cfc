// Volume scan, run by hand: a generated tree of 200,000 files in 20,000 folders scanned
// into a fresh catalog (full-text and name index included), beside the tools a user
// would otherwise reach for, on the same tree in the same run: find(1) printing each
// item's path, size and modification time, plocate's updatedb, and fd (fd-find).
//
// Warm: the tree and the catalog on tmpfs (/dev/shm), caches warm, so the figures are
// the scanner's own cost; goal at most 5x find.
// Warm also scans the tree into a catalog that holds it four times already, as other
// drives: a scan's cost should not grow with the rest of the catalog.
// Cold: the tree on an ext4 image attached with direct I/O (so the host's cache of the
// image file cannot serve it) and mounted afresh before every run, so every run reads
// the volume from the disk; the catalog stays on tmpfs. Goal at most 1.5x updatedb.
// The cold part needs root and a free loop device; without them it says so and is left
// out. Each figure is the median of the rounds.
// CPU per item: the process CPU time of a warm scan divided by the items, on a small tree
// (about 20k items) and a large one (about 1M items), beside find's CPU and wall time per
// item on the same trees; goal: the large tree's CPU per item within 1.3x the small one's.
// Each part also times the scan's walk alone (nothing written) beside the same anchors.
// Under load: each figure is taken quietly, then again on the same tree while stress-ng
// keeps every core busy (bench/BusyMachine.h), each beside its anchor; where the scan
// slows more under load than its anchor, the output says so.
//
// Usage: ScanBench [rounds, default 3] [--warm-only] [--cpu-only] [--quiet-only | --busy-only]
// [--large-folders N, default 100000]. Build it optimised (scripts/run.sh's build/).
#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogItemRule.h"
#include "Catalog/CatalogScanner.h"
#include "Platform/Files/DirectoryWalker.h"
#include "Platform/Process/IOPriority.h"
#include "Platform/Process/Subprocess.h"
#include "bench/BusyMachine.h"
#include "TestSupport/GeneratedTree.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

using Stopwatch = std::chrono::steady_clock;

constexpr int folders = 20000;
constexpr int filesPerFolder = 10;

double secondsSince(Stopwatch::time_point start)
{
    return std::chrono::duration<double>(Stopwatch::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void run(const std::vector<std::string>& argv)
{
    const auto result = Subprocess::run(argv);
    if (result.exitStatus != 0) {
        throw std::runtime_error(argv.front() + " failed: " + result.err);
    }
}

double timed(const std::function<void()>& work)
{
    const auto start = Stopwatch::now();
    work();
    return secondsSince(start);
}

double processCPUSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The CPU time of the children waited for so far, which is how find's own CPU is counted.
double childrenCPUSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct ScanFigures {
    double total = 0; // the whole call: walk, batches, full-text rebuild, scan stamp
    double walk = 0;  // until the final progress report, before the full-text rebuild
    int64_t rows = 0;
};

// Scans the tree into a fresh catalog, after the same tree was scanned into it as
// `otherDrives` other drives (untimed).
ScanFigures timeScan(const std::string& tree, int otherDrives = 0)
{
    TemporaryDirectory catalogFolder; // TMPDIR is tmpfs
    CatalogDatabase catalog(catalogFolder.path());
    for (int other = 1; other <= otherDrives; ++other) {
        CatalogScanner::scanVolume(catalog, "other-" + std::to_string(other), tree);
    }
    catalog.onWrite([] {}); // the open's queued work stays out of the figure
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

// Wall and CPU time per item, in microseconds, of find and of the scan on one warm tree.
struct PerItem {
    double findWall = 0, findCPU = 0, scanWall = 0, scanCPU = 0;
    int64_t items = 0;
};

PerItem measurePerItem(const std::string& tree, int64_t items, int rounds)
{
    const std::vector<std::string> find {"find", tree, "-printf", "%p %s %T@\\n"};
    run(find); // warm the caches
    std::vector<double> findWall, findCPU, scanWall, scanCPU;
    for (int round = 0; round < rounds; ++round) {
        const double childrenBefore = childrenCPUSeconds();
        findWall.push_back(timed([&] { run(find); }));
        findCPU.push_back(childrenCPUSeconds() - childrenBefore);
        TemporaryDirectory catalogFolder;
        CatalogDatabase catalog(catalogFolder.path());
        catalog.onWrite([] {});
        const double cpuBefore = processCPUSeconds();
        scanWall.push_back(timed([&] { CatalogScanner::scanVolume(catalog, "bench", tree); }));
        scanCPU.push_back(processCPUSeconds() - cpuBefore);
    }
    const double perItem = 1e6 / static_cast<double>(items);
    return {median(findWall) * perItem, median(findCPU) * perItem, median(scanWall) * perItem,
        median(scanCPU) * perItem, items};
}

// Which loads the figures are taken under: quiet, busy or both, busy after quiet.
struct Loads {
    bool quiet = true;
    bool busy = true;
};

std::string loadLabel(bool busy)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s (load %.1f)", busy ? "busy" : "quiet", BusyMachine::loadAverage());
    return text;
}

// Runs `measure` for each load asked for, every core kept busy for the busy one.
template <class Measure>
void underLoads(const Loads& loads, const Measure& measure)
{
    if (loads.quiet) {
        measure(false);
    }
    if (loads.busy) {
        if (!BusyMachine::available()) {
            std::printf("busy: left out (stress-ng cannot be started)\n");
            return;
        }
        const BusyMachine busy;
        measure(true);
    }
}

// How much the scan and its anchor slow under load, and whether the scan slows more.
void printLoss(const std::string& label, const char* anchorName, double scanQuiet, double scanBusy,
               double anchorQuiet, double anchorBusy)
{
    const double scanLoss = scanBusy / scanQuiet;
    const double anchorLoss = anchorBusy / anchorQuiet;
    std::printf("%s: busy / quiet: scan %.2fx, %s %.2fx | scan / %s quiet %.2fx, busy %.2fx%s\n", label.c_str(),
        scanLoss, anchorName, anchorLoss, anchorName, scanQuiet / anchorQuiet, scanBusy / anchorBusy,
        scanLoss > anchorLoss ? " | the scan loses more under load than its anchor" : "");
}

void printPerItem(const std::string& label, const PerItem& figures)
{
    std::printf("CPU per item, %s: scan %.1f us CPU, %.1f us wall | find -printf %.2f us CPU,"
                " %.2f us wall | scan / find CPU %.1fx, wall %.1fx\n",
        label.c_str(), figures.scanCPU, figures.scanWall, figures.findCPU, figures.findWall,
        figures.scanCPU / figures.findCPU, figures.scanWall / figures.findWall);
}

void cpuPerItem(int largeFolders, int rounds, const Loads& loads)
{
    TemporaryDirectory smallTree;
    const int64_t smallItems = GeneratedTree::make(smallTree.path(), 2000, filesPerFolder);
    TemporaryDirectory largeTree;
    const int64_t largeItems = GeneratedTree::make(largeTree.path(), largeFolders, filesPerFolder);
    PerItem quietLarge;
    underLoads(loads, [&](bool busy) {
        const std::string load = loadLabel(busy);
        const PerItem small = measurePerItem(smallTree.path(), smallItems, rounds);
        printPerItem("small tree of " + std::to_string(smallItems) + " items, " + load, small);
        const PerItem large = measurePerItem(largeTree.path(), largeItems, rounds);
        printPerItem("large tree of " + std::to_string(largeItems) + " items, " + load, large);
        const double growth = large.scanCPU / small.scanCPU;
        std::printf("CPU per item, %s: large / small %.2fx (find %.2fx) | goal within 1.3x: %s\n", load.c_str(),
            growth, large.findCPU / small.findCPU, growth <= 1.3 ? "met" : "MISSED");
        if (!busy) {
            quietLarge = large;
        } else if (loads.quiet) {
            printLoss("CPU per item, large tree", "find", quietLarge.scanCPU, large.scanCPU, quietLarge.findCPU,
                large.findCPU);
        }
    });
}

// The contenders, each timed on the tree: what `prepare` does before each run (the
// remount of the cold volume) is not timed.
struct Figures {
    std::vector<double> find, updatedb, fd, scan, walk, walkAlone;
    int64_t rows = 0;
};

// The scan's walk by itself: every item met and judged as the scan judges it, nothing
// written; what the drive's reading costs, beside the anchors that only read.
void walkAlone(const std::string& tree)
{
    DirectoryWalker walker(tree);
    CatalogItemRule rule;
    while (const WalkItem* item = walker.next()) {
        const auto row = rule.decide(*item);
        if (!row && item->kind == ItemKind::directory) {
            walker.skipDescendants();
        }
    }
}

Figures measure(const std::string& tree, int rounds, const std::function<void()>& prepare)
{
    TemporaryDirectory scratch;
    const std::string locateDB = scratch.path() + "/bench.plocate";
    Figures figures;
    for (int round = 0; round < rounds; ++round) {
        prepare();
        figures.find.push_back(timed([&] { run({"find", tree, "-printf", "%p %s %T@\\n"}); }));
        prepare();
        figures.updatedb.push_back(
            timed([&] { run({"updatedb", "-U", tree, "-o", locateDB, "-l", "no", "--prune-bind-mounts", "no",
                "--prunefs", "", "--prunepaths", "", "--prunenames", ""}); }));
        prepare();
        figures.fd.push_back(timed([&] { run({"fdfind", "-u", ".", tree}); }));
        prepare();
        figures.walkAlone.push_back(timed([&] {
            const LowIOPriority lowPriority; // as in the scan
            walkAlone(tree);
        }));
        prepare();
        const ScanFigures scan = timeScan(tree);
        figures.scan.push_back(scan.total);
        figures.walk.push_back(scan.walk);
        figures.rows = scan.rows;
    }
    return figures;
}

void print(const std::string& label, const Figures& figures, int64_t items, bool cold)
{
    const double find = median(figures.find);
    const double updatedb = median(figures.updatedb);
    const double fd = median(figures.fd);
    const double scan = median(figures.scan);
    const double walk = median(figures.walk);
    const double alone = median(figures.walkAlone);
    std::printf("%s: CatalogScanner.scanVolume %.3f s (%.0f items/s; walk and rows %.3f s, full-text and name index"
                " %.3f s) | find -printf %.3f s | updatedb %.3f s | fd %.3f s\n",
        label.c_str(), scan, static_cast<double>(items) / scan, walk, scan - walk, find, updatedb, fd);
    std::printf("%s: the walk alone, nothing written, %.3f s: / find %.2fx, / updatedb %.2fx\n", label.c_str(), alone,
        alone / find, alone / updatedb);
    std::printf("%s: scan / find %.2fx, / updatedb %.2fx, / fd %.2fx | goal %s: %s\n", label.c_str(), scan / find,
        scan / updatedb, scan / fd, cold ? "at most 1.5x updatedb" : "at most 5x find",
        (cold ? scan <= 1.5 * updatedb : scan <= 5 * find) ? "met" : "MISSED");
}

// Measures the tree under each load and prints the figures, then what the load cost the
// scan, and its walk alone, beside what it cost the goal's anchor. Returns the quiet
// figures, when taken.
std::unique_ptr<Figures> measureUnderLoads(const std::string& label, const std::string& tree, int64_t items, int rounds,
                       const Loads& loads, bool cold, const std::function<void()>& prepare)
{
    std::unique_ptr<Figures> quiet;
    underLoads(loads, [&](bool busy) {
        Figures figures = measure(tree, rounds, prepare);
        if (figures.rows != items) {
            throw std::runtime_error("scan recorded " + std::to_string(figures.rows) + " rows of "
                + std::to_string(items) + " items");
        }
        print(label + ", " + loadLabel(busy), figures, items, cold);
        if (!busy) {
            quiet = std::make_unique<Figures>(std::move(figures));
            return;
        }
        if (!quiet) {
            return;
        }
        const char* anchorName = cold ? "updatedb" : "find";
        const auto anchor = [&](const Figures& of) { return median(cold ? of.updatedb : of.find); };
        printLoss(label, anchorName, median(quiet->scan), median(figures.scan), anchor(*quiet), anchor(figures));
        printLoss(label + ", walk and rows", anchorName, median(quiet->walk), median(figures.walk), anchor(*quiet),
            anchor(figures));
        printLoss(label + ", walk alone", anchorName, median(quiet->walkAlone), median(figures.walkAlone),
            anchor(*quiet), anchor(figures));
    });
    return quiet;
}

// An ext4 image on the disk, attached with direct I/O and mounted on a folder.
class ColdVolume {
public:
    explicit ColdVolume(const std::string& folder)
        : image_(folder + "/volume.img")
        , mountPoint_(folder + "/mnt")
    {
        run({"truncate", "-s", "2G", image_});
        run({"mkfs.ext4", "-q", "-F", "-N", "400000", image_});
        const auto attached = Subprocess::run({"losetup", "--direct-io=on", "--find", "--show", image_});
        if (attached.exitStatus != 0) {
            throw std::runtime_error("losetup failed: " + attached.err);
        }
        device_ = attached.out.substr(0, attached.out.find('\n'));
        run({"mkdir", "-p", mountPoint_});
        run({"mount", device_, mountPoint_});
    }

    ~ColdVolume()
    {
        Subprocess::run({"umount", mountPoint_});
        Subprocess::run({"losetup", "-d", device_});
    }

    const std::string& path() const { return mountPoint_; }

    // Unmounting drops the volume's cached folders, inodes and pages; the device's own
    // buffers go too, and direct I/O keeps the host's cache of the image out.
    void remount()
    {
        run({"umount", mountPoint_});
        run({"blockdev", "--flushbufs", device_});
        run({"mount", device_, mountPoint_});
    }

private:
    std::string image_;
    std::string mountPoint_;
    std::string device_;
};

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int rounds = 3;
    bool warmOnly = false;
    bool cpuOnly = false;
    Loads loads;
    int largeFolders = 100000;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--warm-only") {
            warmOnly = true;
        } else if (argument == "--cpu-only") {
            cpuOnly = true;
        } else if (argument == "--quiet-only") {
            loads.busy = false;
        } else if (argument == "--busy-only") {
            loads.quiet = false;
        } else if (argument == "--large-folders" && i + 1 < argc) {
            largeFolders = std::max(std::atoi(argv[++i]), 1);
        } else {
            rounds = std::max(std::atoi(argv[i]), 1);
        }
    }
    ScopedEnvironment environment;
    environment.set("TMPDIR", "/dev/shm");
    if (cpuOnly) {
        cpuPerItem(largeFolders, rounds, loads);
        return 0;
    }
    try {
        TemporaryDirectory tree;
        const int64_t items = GeneratedTree::make(tree.path(), folders, filesPerFolder);
        std::printf("tree: %lld items (%d folders of %d files); %d rounds, medians\n", static_cast<long long>(items),
            folders, filesPerFolder, rounds);
        run({"find", tree.path(), "-printf", "%p %s %T@\\n"}); // warm the caches for everyone
        const auto quiet = measureUnderLoads("warm, tmpfs", tree.path(), items, rounds, loads, false, [] {});
        if (quiet) {
            std::vector<double> beside;
            for (int round = 0; round < rounds; ++round) {
                beside.push_back(timeScan(tree.path(), 4).total);
            }
            std::printf("warm, tmpfs: the same scan beside 4 drives of as many rows: %.3f s, alone %.3f s (%.2fx)\n",
                median(beside), median(quiet->scan), median(beside) / median(quiet->scan));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    cpuPerItem(largeFolders, rounds, loads);
    if (warmOnly) {
        return 0;
    }
    if (geteuid() != 0) {
        std::printf("cold, disk: left out (needs root for a loop device)\n");
        return 0;
    }
    try {
        ScopedEnvironment onDisk;
        onDisk.set("TMPDIR", "/var/tmp");
        TemporaryDirectory imageFolder;
        ColdVolume volume(imageFolder.path());
        const std::string tree = volume.path() + "/tree";
        run({"mkdir", tree});
        const int64_t items = GeneratedTree::make(tree, folders, filesPerFolder);
        // The catalog stays on tmpfs: the figure is the volume's reading, not the catalog's writing.
        onDisk.set("TMPDIR", "/dev/shm");
        measureUnderLoads("cold, disk", tree, items, rounds, loads, true, [&] { volume.remount(); });
    } catch (const std::exception& error) {
        std::printf("cold, disk: left out (%s)\n", error.what());
    }
    return 0;
}
