// Catalog benchmark, run by hand. Prints each figure beside its anchor, measured in the
// same run: bulk inserts into a file-backed catalog of 1,000,000 file rows on two drives
// against the sqlite3 shell's INSERT ... SELECT of the same rows, folder sizes against a
// fixed goal, and the sample query mix on the sample catalog of 1,000,000 rows on five
// drives, and exact clip names of a drone's card added to it, against plocate over the
// same names, on a quiet machine and again with every core kept busy.
//
//   CatalogBench [--search | --clips] [empty folder]
//     --search: only the query mix. --clips: only the queries for one clip, take or day
//     on a shoot catalog of 1,000,000 rows, each beside plocate's time for it.
//     Default folder: a fresh one under $TMPDIR, removed afterwards.
//
// Build it optimized for meaningful figures:
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVO_TESTS=OFF
//   cmake --build build-bench --target CatalogBench && build-bench/bench/CatalogBench

#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogListings.h"
#include "Catalog/CatalogSearchSample.h"
#include "Catalog/CatalogWrites.h"
#include "Platform/Files/Paths.h"
#include "Platform/Process/Subprocess.h"
#include "bench/BusyMachine.h"
#include "bench/ShootCatalog.h"

#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Seconds = std::chrono::duration<double>;

constexpr int filesPerDrive = 500000;
constexpr int filesPerFolder = 250;
constexpr int searchRuns = 5;
constexpr int64_t sampleRows = 1000000;

struct Drive {
    std::string id;
    std::string name;
};
const Drive drives[] = {{"bench-a", "Shuttle Alpha"}, {"bench-b", "Archive Beta"}};

template <class F> double timed(F&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return Seconds(std::chrono::steady_clock::now() - start).count();
}

// Catalog reads off the main thread, as the programs make them.
template <class F> auto offMain(F&& work) { return std::async(std::launch::async, std::forward<F>(work)).get(); }

// Three levels of folders (P0..P9 / D0..D19 / C0..C9), 250 files in each leaf, in one
// bulk import, so one transaction like the anchor's single statement.
size_t importDrive(CatalogDatabase& catalog, const Drive& drive, int firstClip)
{
    size_t rows = 0;
    const auto insert = [&](const std::string& path, const std::string& parent, const std::string& name,
                            std::optional<int64_t> size, bool reachable) {
        CatalogWrites::insertFile(
            catalog, drive.id, path, name, parent, size, !size, 1.7e9, "2024-05-06T07:08:09Z", reachable);
        ++rows;
    };
    CatalogWrites::beginBulkImport(catalog);
    for (int p = 0; p < 10; ++p) {
        const std::string top = "P" + std::to_string(p);
        insert(top, "", top, std::nullopt, true);
        for (int d = 0; d < 20; ++d) {
            const std::string day = top + "/D" + std::to_string(d);
            insert(day, top, "D" + std::to_string(d), std::nullopt, true);
            for (int c = 0; c < 10; ++c) {
                insert(day + "/C" + std::to_string(c), day, std::string("C") + std::to_string(c), std::nullopt, true);
            }
        }
    }
    static const char* const extensions[] = {"mov", "wav", "r3d", "braw"};
    for (int i = 0; i < filesPerDrive; ++i) {
        const int leaf = i / filesPerFolder;
        const std::string folder = "P" + std::to_string(leaf / 200) + "/D" + std::to_string(leaf / 10 % 20) + "/C"
            + std::to_string(leaf % 10);
        const std::string name = "clip" + std::to_string(firstClip + i) + "." + extensions[i % 4];
        insert(folder + "/" + name, folder, name, 1000 + int64_t(i) * 7919 % 1000000, i % 50 != 0);
    }
    CatalogWrites::endBulkImport(catalog, std::nullopt);
    return rows;
}

std::string shellScript(const std::string& database, const std::string& script)
{
    Subprocess::Result result = Subprocess::run({"sqlite3", database}, script);
    if (result.exitStatus != 0) {
        std::fprintf(stderr, "sqlite3 failed: %s\n", result.err.c_str());
        std::exit(1);
    }
    return result.out;
}

// The seconds of every ".timer" line of the shell's output, in order.
std::vector<double> runTimes(const std::string& output)
{
    std::vector<double> times;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Run Time: real ")) {
            times.push_back(std::stod(line.substr(15)));
        }
    }
    return times;
}

struct Percentiles {
    double p50;
    double p99;
};

Percentiles percentiles(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[static_cast<size_t>(q * double(samples.size() - 1) + 0.999)]; };
    return {samples[(samples.size() - 1) / 2], at(0.99)};
}

double median(std::vector<double> samples) { return percentiles(std::move(samples)).p50; }

// The one-minute load average at the start and the end of a measurement.
std::string loadText(double before, double after)
{
    char text[48];
    std::snprintf(text, sizeof text, before == after ? "%.2f" : "%.2f to %.2f", before, after);
    return text;
}

// A drone's card, as DJI names its clips (date and time, number, "_D" for the drone's
// own camera), on a drive of its own beside the sample's; the clip names to look for.
std::vector<std::string> addDroneCard(CatalogDatabase& catalog)
{
    const std::string driveId = "bench-drone-card";
    CatalogWrites::upsertDrive(catalog, driveId, std::nullopt, std::nullopt, "Drone Card", "/media/drone-card",
        std::nullopt, std::nullopt, "2024-05-06T07:08:09Z", true);
    CatalogWrites::beginBulkImport(catalog);
    CatalogWrites::insertFile(catalog, driveId, "DCIM", "DCIM", "", std::nullopt, true, 1.7e9, "2024-05-06T07:08:09Z", true);
    CatalogWrites::insertFile(catalog, driveId, "DCIM/100MEDIA", "100MEDIA", "DCIM", std::nullopt, true, 1.7e9,
        "2024-05-06T07:08:09Z", true);
    std::vector<std::string> names;
    for (int clip = 1; clip <= 999; ++clip) {
        char name[64];
        std::snprintf(name, sizeof name, "DJI_20240506%02d%02d%02d_%04d_D.MP4", 9 + clip / 120, clip / 2 % 60,
            clip * 7 % 60, clip);
        CatalogWrites::insertFile(catalog, driveId, std::string("DCIM/100MEDIA/") + name, name, "DCIM/100MEDIA",
            int64_t(clip) * 104729, false, 1.7e9, "2024-05-06T07:08:09Z", true);
        if (clip % 200 == 17) {
            names.push_back(name);
        }
    }
    CatalogWrites::endBulkImport(catalog, driveId);
    return names;
}

// The CPU time, user and system, of this process's threads or of its children waited for.
double cpuMillis(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    const auto millis = [](const timeval& t) { return 1000.0 * double(t.tv_sec) + double(t.tv_usec) / 1000.0; };
    return millis(usage.ru_utime) + millis(usage.ru_stime);
}

// Our median and plocate's of each query (limit 500, all drives), `searchRuns` runs
// each in alternation after a warm-up, with the CPU time each spent; the slowest of
// ours with their texts.
struct MixTimes {
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> ourCPU;
    std::vector<double> theirCPU;
    std::vector<std::string> texts;
};

MixTimes timeQueries(CatalogDatabase& catalog, const std::string& locateDB, const std::vector<std::string>& texts)
{
    MixTimes times;
    times.texts = texts;
    for (const std::string& text : texts) {
        const CatalogSearchSample::Query query {text, 500, std::nullopt, SearchScopeFilter::all};
        offMain([&] { return CatalogSearchSample::run(catalog, query); }); // warm-up
        std::vector<double> oursRuns;
        std::vector<double> theirRuns;
        std::vector<double> ourCPU;
        std::vector<double> theirCPU;
        for (int run = 0; run < searchRuns; ++run) {
            double cpu = cpuMillis(RUSAGE_SELF);
            oursRuns.push_back(1000 * timed([&] { offMain([&] { return CatalogSearchSample::run(catalog, query); }); }));
            ourCPU.push_back(cpuMillis(RUSAGE_SELF) - cpu);
            cpu = cpuMillis(RUSAGE_CHILDREN);
            theirRuns.push_back(1000 * timed([&] { Subprocess::run({"plocate", "-d", locateDB, "-i", "--", text}); }));
            theirCPU.push_back(cpuMillis(RUSAGE_CHILDREN) - cpu);
        }
        times.ours.push_back(median(oursRuns));
        times.theirs.push_back(median(theirRuns));
        times.ourCPU.push_back(median(ourCPU));
        times.theirCPU.push_back(median(theirCPU));
    }
    return times;
}

// The query mix and the exact clip names, timed once.
struct SearchTimes {
    MixTimes mix;
    MixTimes exact;
};

double sum(const std::vector<double>& values) { return std::accumulate(values.begin(), values.end(), 0.0); }

void printSearchTimes(const SearchTimes& times, const std::string& when)
{
    const Percentiles a = percentiles(times.mix.ours);
    const Percentiles b = percentiles(times.mix.theirs);
    std::printf("%s catalog search p50 %6.1f ms  p99 %6.1f ms | plocate -i, same names: p50 %6.1f ms  p99 %6.1f ms |"
                " ratio %.2fx / %.2fx | goal p50 and p99 <= plocate's: %s\n",
        when.c_str(), a.p50, a.p99, b.p50, b.p99, a.p50 / b.p50, a.p99 / b.p99,
        a.p50 <= b.p50 && a.p99 <= b.p99 ? "met" : "MISSED");
    std::vector<std::pair<double, std::string>> slowest;
    for (size_t i = 0; i < times.mix.ours.size(); ++i) {
        slowest.emplace_back(times.mix.ours[i], times.mix.texts[i]);
    }
    std::sort(slowest.rbegin(), slowest.rend());
    std::printf("%s slowest queries:", when.c_str());
    for (size_t i = 0; i < 5 && i < slowest.size(); ++i) {
        std::printf(" \"%s\" %.1f ms;", slowest[i].second.c_str(), slowest[i].first);
    }
    std::printf("\n");
    // The share of a query's time spent on a CPU tells waiting for one from running slower on one.
    std::printf("%s CPU time over the mix: ours %.0f ms of %.0f ms wall (%.0f%%) | plocate %.0f ms of %.0f ms wall"
                " (%.0f%%)\n",
        when.c_str(), sum(times.mix.ourCPU), sum(times.mix.ours), 100 * sum(times.mix.ourCPU) / sum(times.mix.ours),
        sum(times.mix.theirCPU), sum(times.mix.theirs), 100 * sum(times.mix.theirCPU) / sum(times.mix.theirs));

    const Percentiles e = percentiles(times.exact.ours);
    const Percentiles p = percentiles(times.exact.theirs);
    std::printf("%s exact clip names (%zu, one hit each): p50 %6.1f ms  p99 %6.1f ms | plocate -i: p50 %6.1f ms  p99"
                " %6.1f ms | ratio %.2fx / %.2fx | goal within 2x plocate's: %s\n",
        when.c_str(), times.exact.texts.size(), e.p50, e.p99, p.p50, p.p99, e.p50 / p.p50, e.p99 / p.p99,
        e.p50 <= 2 * p.p50 && e.p99 <= 2 * p.p99 ? "met" : "MISSED");
}

// How much each figure grew from the quiet run to the loaded one, ours beside plocate's,
// and the queries whose time grew most beyond plocate's growth on the same text.
void printLoadGrowth(const SearchTimes& quiet, const SearchTimes& loaded)
{
    const auto growth = [](const char* figure, double oursQuiet, double oursLoaded, double theirsQuiet,
                            double theirsLoaded) {
        const double ours = oursLoaded / oursQuiet;
        const double theirs = theirsLoaded / theirsQuiet;
        std::printf("under load, %s: ours %.1f -> %.1f ms (%.2fx) | plocate -i %.1f -> %.1f ms (%.2fx)%s\n", figure,
            oursQuiet, oursLoaded, ours, theirsQuiet, theirsLoaded, theirs,
            ours > theirs ? " | ours grows more than plocate's" : "");
    };
    const auto figures = [&](const char* name, const MixTimes& q, const MixTimes& l) {
        const Percentiles oq = percentiles(q.ours);
        const Percentiles ol = percentiles(l.ours);
        const Percentiles tq = percentiles(q.theirs);
        const Percentiles tl = percentiles(l.theirs);
        growth((std::string(name) + " p50").c_str(), oq.p50, ol.p50, tq.p50, tl.p50);
        growth((std::string(name) + " p99").c_str(), oq.p99, ol.p99, tq.p99, tl.p99);
    };
    figures("search mix", quiet.mix, loaded.mix);
    figures("exact clip names", quiet.exact, loaded.exact);
    std::vector<std::pair<double, size_t>> beyond;
    for (size_t i = 0; i < quiet.mix.ours.size(); ++i) {
        const double ours = loaded.mix.ours[i] / quiet.mix.ours[i];
        const double theirs = loaded.mix.theirs[i] / quiet.mix.theirs[i];
        beyond.emplace_back(ours / theirs, i);
    }
    std::sort(beyond.rbegin(), beyond.rend());
    std::printf("under load, the queries whose time grew most beyond plocate's growth:");
    for (size_t k = 0; k < 5 && k < beyond.size(); ++k) {
        const size_t i = beyond[k].second;
        std::printf(" \"%s\" %.1f -> %.1f ms against %.1f -> %.1f ms;", quiet.mix.texts[i].c_str(), quiet.mix.ours[i],
            loaded.mix.ours[i], quiet.mix.theirs[i], loaded.mix.theirs[i]);
    }
    std::printf("\n");
}

// A locate database of the catalog's rows, one absolute path each, made by plocate-build.
std::string locateDatabase(CatalogDatabase& catalog, const std::string& folder)
{
    std::string names;
    for (const std::string& path : offMain([&] { return CatalogSearchSample::absolutePaths(catalog); })) {
        names += path + "\n";
    }
    const std::string namesFile = Paths::join(folder, "names.txt");
    const std::string locateDB = Paths::join(folder, "names.plocate");
    Subprocess::run({"sh", "-c", "cat > '" + namesFile + "'"}, names);
    if (Subprocess::run({"plocate-build", "-p", "-l", "no", namesFile, locateDB}).exitStatus != 0) {
        std::fprintf(stderr, "plocate-build failed\n");
        std::exit(1);
    }
    return locateDB;
}

// The sample query mix on the sample catalog at a million rows, each query with the
// main application's limit of 500 over all drives, beside plocate -i looking for the
// same text among the same names (one absolute path per row, in a database that
// plocate-build made from them). Each query runs `searchRuns` times in alternation with
// plocate; a query's figure is its median, the mix's figures are percentiles of those.
// Then the same for exact clip names of the drone card, one hit each. Then all of it
// again while every core is kept busy.
void benchSearchMix(const std::string& folder)
{
    const std::string sampleFolder = Paths::join(folder, "sample");
    CatalogDatabase catalog(sampleFolder);
    int64_t rows = 0;
    const double buildSeconds
        = timed([&] { rows = offMain([&] { return CatalogSearchSample::build(catalog, sampleRows); }); });
    const std::vector<std::string> droneNames = addDroneCard(catalog);
    const std::string locateDB = locateDatabase(catalog, folder);
    std::printf("search mix: %lld catalog rows on 5 drives built in %.1f s, a drone card of 999 clips added; %zu"
                " queries, limit 500, %d runs each\n",
        static_cast<long long>(rows), buildSeconds, CatalogSearchSample::queries().size(), searchRuns);

    std::vector<std::string> texts;
    for (const CatalogSearchSample::Query& query : CatalogSearchSample::queries()) {
        texts.push_back(query.text);
    }
    const auto measure = [&] {
        return SearchTimes {timeQueries(catalog, locateDB, texts), timeQueries(catalog, locateDB, droneNames)};
    };
    const double quietLoad = BusyMachine::loadAverage();
    const SearchTimes quiet = measure();
    printSearchTimes(quiet, "quiet (load " + loadText(quietLoad, BusyMachine::loadAverage()) + "):");
    if (!BusyMachine::available()) {
        std::printf("stress-ng is missing: no figures under load\n");
        return;
    }
    SearchTimes loaded;
    std::string loadedLoad;
    {
        const BusyMachine busy;
        const double before = BusyMachine::loadAverage();
        loaded = measure();
        loadedLoad = loadText(before, BusyMachine::loadAverage());
    }
    printSearchTimes(loaded, "loaded (stress-ng on every core, load " + loadedLoad + "):");
    printLoadGrowth(quiet, loaded);
}

// One query's best of `clipRuns` runs, ours and plocate's in alternation, and our hits.
constexpr int clipRuns = 3;
constexpr int64_t clipLimit = 100; // catalog_search's default

struct ClipQueryTime {
    std::string text;
    size_t hits = 0;
    double ours = 0;
    double theirs = 0;
};

std::vector<ClipQueryTime> timeClipQueries(
    CatalogDatabase& catalog, const std::string& locateDB, const std::vector<std::string>& texts)
{
    std::vector<ClipQueryTime> times;
    for (const std::string& text : texts) {
        const CatalogSearchSample::Query query {text, clipLimit, std::nullopt, SearchScopeFilter::all};
        ClipQueryTime time {text, offMain([&] { return CatalogSearchSample::run(catalog, query); }).size(), 1e9, 1e9};
        for (int run = 0; run < clipRuns; ++run) {
            time.ours = std::min(time.ours,
                1000 * timed([&] { offMain([&] { return CatalogSearchSample::run(catalog, query); }); }));
            time.theirs = std::min(time.theirs,
                1000 * timed([&] { Subprocess::run({"plocate", "-d", locateDB, "-i", "--", text}); }));
        }
        times.push_back(std::move(time));
    }
    return times;
}

void printClipQueryTimes(const std::vector<ClipQueryTime>& times, const std::string& when)
{
    std::printf("%s per query, ours beside plocate -i (best of %d each), limit %lld:\n", when.c_str(), clipRuns,
        static_cast<long long>(clipLimit));
    size_t few = 0;
    size_t fewBeyondTwice = 0;
    size_t beyondThrice = 0;
    const ClipQueryTime* worst = nullptr;
    std::vector<double> ours;
    std::vector<double> theirs;
    for (const ClipQueryTime& time : times) {
        const double ratio = time.ours / time.theirs;
        const bool fewHits = time.hits <= 5;
        few += fewHits;
        fewBeyondTwice += fewHits && ratio > 2;
        beyondThrice += ratio > 3;
        if (!worst || ratio > worst->ours / worst->theirs) {
            worst = &time;
        }
        ours.push_back(time.ours);
        theirs.push_back(time.theirs);
        std::printf("  %-34s %4zu hits  ours %7.1f ms  plocate %6.1f ms  %5.2fx%s\n", ("\"" + time.text + "\"").c_str(),
            time.hits, time.ours, time.theirs, ratio, ratio > 3 ? "  > 3x" : fewHits && ratio > 2 ? "  > 2x" : "");
    }
    const Percentiles a = percentiles(ours);
    const Percentiles b = percentiles(theirs);
    const bool met = fewBeyondTwice == 0 && beyondThrice == 0 && a.p50 <= b.p50 && a.p99 <= b.p99;
    std::printf("%s %zu queries: p50 %.1f ms p99 %.1f ms | plocate -i: p50 %.1f ms p99 %.1f ms | of %zu with at most 5"
                " hits %zu beyond 2x plocate's; %zu in all beyond 3x; worst \"%s\" %.1f ms against %.1f ms (%.2fx) |"
                " goals (none beyond, p50 and p99 <= plocate's): %s\n",
        when.c_str(), times.size(), a.p50, a.p99, b.p50, b.p99, few, fewBeyondTwice, beyondThrice,
        worst ? worst->text.c_str() : "", worst ? worst->ours : 0.0, worst ? worst->theirs : 0.0,
        worst ? worst->ours / worst->theirs : 0.0, met ? "met" : "MISSED");
}

// The queries for one clip, take or day on the shoot catalog, each beside plocate -i
// looking for the same text among the same paths, quiet and with every core busy.
void benchOneClipQueries(const std::string& folder)
{
    const std::string shootFolder = Paths::join(folder, "shoot");
    CatalogDatabase catalog(shootFolder);
    int64_t rows = 0;
    const double buildSeconds = timed([&] { rows = offMain([&] { return ShootCatalog::build(catalog, sampleRows); }); });
    const std::string locateDB = locateDatabase(catalog, shootFolder);
    const std::vector<std::string> texts = offMain([&] { return ShootCatalog::queries(catalog, 200); });
    std::printf("one-clip queries: %lld catalog rows on 4 drives built in %.1f s; %zu queries\n",
        static_cast<long long>(rows), buildSeconds, texts.size());
    const double quietLoad = BusyMachine::loadAverage();
    const auto quiet = timeClipQueries(catalog, locateDB, texts);
    printClipQueryTimes(quiet, "quiet (load " + loadText(quietLoad, BusyMachine::loadAverage()) + "):");
    if (!BusyMachine::available()) {
        std::printf("stress-ng is missing: no figures under load\n");
        return;
    }
    const BusyMachine busy;
    const double before = BusyMachine::loadAverage();
    const auto loaded = timeClipQueries(catalog, locateDB, texts);
    printClipQueryTimes(loaded, "loaded (stress-ng on every core, load " + loadText(before, BusyMachine::loadAverage()) + "):");
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const std::string mode = !arguments.empty() && arguments.front().starts_with("--") ? arguments.front() : "";
    if (!mode.empty()) {
        arguments.erase(arguments.begin());
    }
    std::string folder;
    bool temporary = arguments.empty();
    if (temporary) {
        std::string pattern
            = Paths::join(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp", "catalog-bench-XXXXXX");
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        folder = pattern;
    } else {
        folder = arguments.front();
    }
    if (mode.empty()) {
        CatalogDatabase catalog(folder);
        for (const Drive& drive : drives) {
            CatalogWrites::upsertDrive(catalog, drive.id, std::nullopt, std::nullopt, drive.name, "/media/" + drive.id,
                std::nullopt, std::nullopt, std::nullopt, true);
        }
        size_t rows = 0;
        const double importSeconds = timed([&] {
            rows += importDrive(catalog, drives[0], 0);
            rows += importDrive(catalog, drives[1], filesPerDrive);
        });
        for (const Drive& drive : drives) {
            CatalogWrites::rebuildFTS(catalog, drive.id);
        }

        // The anchor: the same rows into the same schema, one INSERT ... SELECT. With a
        // column list SQLite inserts them row by row, as the catalog does; "SELECT *"
        // into an empty table lets it copy b-tree pages instead, shown for reference.
        const auto shellInsert = [&](const std::string& name, const std::string& select) {
            const std::string anchorFolder = Paths::join(folder, name);
            {
                CatalogDatabase schemaOnly(anchorFolder);
            }
            std::string script = "PRAGMA synchronous=NORMAL;\nPRAGMA temp_store=MEMORY;\n";
            script += "ATTACH '" + catalog.path() + "' AS source;\n.timer on\n" + select + "\n";
            return runTimes(shellScript(Paths::join(anchorFolder, "orvo-catalog.sqlite"), script)).at(0);
        };
        const std::string columns = "drive_id, relative_path, file_name, parent_directory, file_size, is_directory, "
                                    "mtime, last_seen_at, reachable";
        const double shellSeconds
            = shellInsert("anchor", "INSERT INTO files(" + columns + ") SELECT " + columns + " FROM source.files;");
        const double copySeconds = shellInsert("anchor-copy", "INSERT INTO files SELECT * FROM source.files;");
        const double ourRate = double(rows) / importSeconds;
        const double shellRate = double(rows) / shellSeconds;
        std::printf("bulk insertFile: %zu rows in %.2f s = %.0f rows/s | sqlite3 shell INSERT ... SELECT: %.2f s ="
                    " %.0f rows/s | %.0f%% of the shell, goal at least 50%%: %s (page copy by SELECT *: %.0f rows/s)\n",
            rows, importSeconds, ourRate, shellSeconds, shellRate, 100 * ourRate / shellRate,
            ourRate >= shellRate / 2 ? "met" : "MISSED", double(rows) / copySeconds);


        std::vector<double> sizes;
        size_t folders = 0;
        for (int run = 0; run < 5; ++run) {
            sizes.push_back(timed([&] {
                folders = offMain([&] { return CatalogListings::folderSizes(catalog, drives[0].id, ""); }).size();
            }));
        }
        const double slowest = *std::max_element(sizes.begin(), sizes.end());
        std::printf("folderSizes at the root of a %d-file drive (%zu folders): p50 %.3f s, slowest of 5 %.3f s |"
                    " goal under 2.5 s: %s\n",
            filesPerDrive, folders, percentiles(sizes).p50, slowest, slowest < 2.5 ? "met" : "MISSED");
    }
    if (mode != "--clips") {
        benchSearchMix(folder);
    }
    if (mode != "--search") {
        benchOneClipQueries(folder);
    }
    if (temporary) {
        std::filesystem::remove_all(folder);
    }
    return 0;
}
