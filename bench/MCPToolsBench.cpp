// OrvoMediaMCP's tools at full size, each beside what a user would reach for instead,
// measured in the same run:
//   - browse of folders of 5,000 and 100,000 entries, beside the reference filesystem MCP
//     server's list_directory and list_directory_with_sizes of the same folders;
//   - paging with browse through every entry of the 100,000-entry folder, beside one
//     list_directory_with_sizes of it;
//   - catalog_search on a catalog of 1,000,000 file rows (p50 and p99), beside plocate
//     over the same 1,000,000 paths (one plocate process per query, as a user runs it);
//   - all of it again with every core kept busy, and how much each figure grew, ours
//     beside its anchor's.
//
//   MCPToolsBench    (works in a fresh folder under $TMPDIR, removed afterwards)
//
// Build it optimized for meaningful figures:
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVO_TESTS=OFF
//   cmake --build build-bench --target MCPToolsBench && build-bench/bench/MCPToolsBench

#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogWrites.h"
#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "TestSupport/TemporaryDirectory.h"
#include "bench/BusyMachine.h"
#include "bench/MCPSession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using nlohmann::json;

constexpr int drives = 2;
constexpr int daysPerDrive = 50;
constexpr int cardsPerDay = 10;
constexpr int clipsPerCard = 1000; // 2 x 50 x 10 x 1000 = 1,000,000 rows

void check(bool condition, const std::string& what)
{
    if (!condition) throw std::runtime_error(what);
}

// A folder of `count` empty clips.
void makeFolder(const std::string& folder, int count)
{
    check(Files::createDirectories(folder), "cannot create " + folder);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/clip_%06d.mov", i);
        const int fd = open((folder + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        check(fd >= 0, "cannot create a file in " + folder);
        close(fd);
    }
}

// A tool call's reply, failing on an error reply.
json toolResult(MCPSession& session, const std::string& tool, const json& arguments)
{
    const json reply = session.request("tools/call", {{"name", tool}, {"arguments", arguments}});
    check(reply.contains("result") && !reply["result"].value("isError", false), tool + " failed: " + reply.dump());
    return reply["result"];
}

struct Timing {
    double p50Millis;
    double p99Millis;
};

Timing toolTiming(MCPSession& session, const std::string& tool, const json& arguments, int runs)
{
    const auto micros = session.latencies("tools/call", {{"name", tool}, {"arguments", arguments}}, runs);
    return {percentile(micros, 0.50) / 1000, percentile(micros, 0.99) / 1000};
}

// One figure of ours beside its anchor's, as both were measured in one pass.
struct Figure {
    std::string name;
    double ours;
    double anchor;
};

void benchBrowse(MCPSession& orvo, MCPSession& reference, const std::string& folder, int entries, int runs,
    const std::string& when, std::vector<Figure>& figures)
{
    // One call each first: it checks the answers and warms the caches of both.
    const json page = json::parse(toolResult(orvo, "browse", {{"dir", folder}})["content"][0]["text"].get<std::string>());
    check(page["total"] == entries, "browse saw " + page["total"].dump() + " entries");
    toolResult(reference, "list_directory", {{"path", folder}});
    toolResult(reference, "list_directory_with_sizes", {{"path", folder}});

    const Timing ours = toolTiming(orvo, "browse", {{"dir", folder}}, runs);
    const Timing plain = toolTiming(reference, "list_directory", {{"path", folder}}, runs);
    const Timing sized = toolTiming(reference, "list_directory_with_sizes", {{"path", folder}}, runs);
    std::printf("%s browse of %6d entries (%d runs): OrvoMediaMCP browse p50 %8.1f ms p99 %8.1f ms | server-filesystem "
                "list_directory p50 %8.1f ms p99 %8.1f ms, list_directory_with_sizes p50 %8.1f ms p99 %8.1f ms\n",
                when.c_str(), entries, runs, ours.p50Millis, ours.p99Millis, plain.p50Millis, plain.p99Millis,
                sized.p50Millis, sized.p99Millis);
    figures.push_back({"browse of " + std::to_string(entries) + " entries p50, against list_directory_with_sizes",
        ours.p50Millis, sized.p50Millis});
}

// Every page of the folder in turn, 500 entries a page, as a client reads all of it.
void benchPaging(MCPSession& orvo, MCPSession& reference, const std::string& folder, int entries, int runs,
    const std::string& when, std::vector<Figure>& figures)
{
    std::vector<double> ours;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        for (int offset = 0; offset < entries; offset += 500) {
            toolResult(orvo, "browse", {{"dir", folder}, {"offset", offset}, {"limit", 500}});
        }
        ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ours.begin(), ours.end());
    const Timing sized = toolTiming(reference, "list_directory_with_sizes", {{"path", folder}}, runs);
    const double paged = percentile(ours, 0.5);
    std::printf("%s paging through %d entries with browse, %d pages of 500 (%d runs): p50 %8.1f ms | one "
                "server-filesystem list_directory_with_sizes p50 %8.1f ms | ratio %.2fx | goal at most 1x: %s\n",
        when.c_str(), entries, (entries + 499) / 500, runs, paged, sized.p50Millis, paged / sized.p50Millis,
        paged <= sized.p50Millis ? "met" : "MISSED");
    figures.push_back({"paging through " + std::to_string(entries) + " entries p50, against one"
                       " list_directory_with_sizes",
        paged, sized.p50Millis});
}

// Fills the catalog with the clips of two drives and writes the same paths, one per line,
// for plocate.
void fillCatalog(const std::string& volumes, const std::string& pathList)
{
    CatalogDatabase& catalog = CatalogDatabase::shared();
    std::string paths;
    for (int drive = 0; drive < drives; ++drive) {
        const std::string id = "bench-" + std::to_string(drive);
        const std::string mount = Paths::join(volumes, "Shuttle" + std::to_string(drive));
        CatalogWrites::upsertDrive(catalog, id, std::nullopt, std::nullopt, "Shuttle" + std::to_string(drive), mount,
                                   std::nullopt, std::nullopt, std::nullopt, true);
        CatalogWrites::beginBulkImport(catalog);
        for (int day = 0; day < daysPerDrive; ++day) {
            for (int card = 0; card < cardsPerDay; ++card) {
                char folder[32];
                std::snprintf(folder, sizeof folder, "Day%02d/Card%02d", day, card);
                const int cardNumber = (drive * daysPerDrive + day) * cardsPerDay + card;
                for (int clip = 0; clip < clipsPerCard; ++clip) {
                    char name[32];
                    std::snprintf(name, sizeof name, "A%04d_C%04d.%s", cardNumber, clip, clip % 2 ? "wav" : "mov");
                    const std::string relative = std::string(folder) + "/" + name;
                    CatalogWrites::insertFile(catalog, id, relative, name, std::string(folder), 1000 + clip, false,
                                              1.7e9, "2024-05-06T07:08:09Z", true);
                    paths.append(mount).append("/").append(relative).push_back('\n');
                }
            }
        }
        CatalogWrites::endBulkImport(catalog, id);
    }
    check(Files::atomicReplace(pathList, paths), "cannot write " + pathList);
}

// plocate's latency for one query: a process per run, as a user runs it.
Timing plocateTiming(const std::string& database, const std::string& query, int runs, size_t& hits)
{
    std::vector<double> millis;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = Subprocess::run({"plocate", "-d", database, "-i", "-l", "100", "--", query});
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        check(result.exitStatus <= 1, "plocate failed: " + result.err);
        hits = size_t(std::count(result.out.begin(), result.out.end(), '\n'));
    }
    std::sort(millis.begin(), millis.end());
    return {percentile(millis, 0.50), percentile(millis, 0.99)};
}

std::string loadNow()
{
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", BusyMachine::loadAverage());
    return text;
}

} // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TemporaryDirectory folder;
    const std::string home = folder / "home";
    const std::string volumes = folder / "Volumes";
    // The catalog this process fills is the one the server reads.
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    setenv("ORVO_VOLUMES_ROOT", volumes.c_str(), 1);

    try {
        const std::string small = Paths::join(volumes, "Shuttle0/Card5000");
        const std::string large = Paths::join(volumes, "Shuttle0/Card100000");
        makeFolder(small, 5000);
        makeFolder(large, 100000);
        std::printf("filling a catalog of %d rows...\n", drives * daysPerDrive * cardsPerDay * clipsPerCard);
        const std::string pathList = folder / "paths.txt";
        const std::string locateDatabase = folder / "paths.plocate.db";
        fillCatalog(volumes, pathList);
        // The clips exist only in the catalog, so plocate must not hide paths it cannot visit.
        const auto built = Subprocess::run({"plocate-build", "-l", "no", "--plaintext", pathList, locateDatabase});
        check(built.exitStatus == 0, "plocate-build failed: " + built.err);

        Subprocess::Options serverEnvironment;
        serverEnvironment.environment = std::vector<std::string>{"HOME=" + home, "ORVO_VOLUMES_ROOT=" + volumes};
        MCPSession orvo({ORVO_MCP_BINARY}, serverEnvironment);
        MCPSession reference(
            {"node", ORVO_SOURCE_DIR "/node_modules/@modelcontextprotocol/server-filesystem/dist/index.js", volumes});

        const auto measure = [&](const std::string& when) {
            std::vector<Figure> figures;
            benchBrowse(orvo, reference, small, 5000, 50, when, figures);
            benchBrowse(orvo, reference, large, 100000, 10, when, figures);
            benchPaging(orvo, reference, large, 100000, 5, when, figures);
            for (const char* query : {"A0417_C0042", "C0042", "wav", "nothing-here"}) {
                const json found = json::parse(
                    toolResult(orvo, "catalog_search", {{"query", query}})["content"][0]["text"].get<std::string>());
                const Timing ours = toolTiming(orvo, "catalog_search", {{"query", query}}, 100);
                size_t located = 0;
                const Timing anchor = plocateTiming(locateDatabase, query, 100, located);
                std::printf("%s catalog_search \"%s\" (%zu hits, 100 runs): p50 %8.1f ms p99 %8.1f ms | plocate -i -l "
                            "100 (%zu hits): p50 %8.1f ms p99 %8.1f ms\n",
                    when.c_str(), query, found["hits"].size(), ours.p50Millis, ours.p99Millis, located,
                    anchor.p50Millis, anchor.p99Millis);
                figures.push_back({"catalog_search \"" + std::string(query) + "\" p50, against plocate -i",
                    ours.p50Millis, anchor.p50Millis});
                figures.push_back({"catalog_search \"" + std::string(query) + "\" p99, against plocate -i",
                    ours.p99Millis, anchor.p99Millis});
            }
            return figures;
        };
        const std::vector<Figure> quiet = measure("quiet (load " + loadNow() + "):");
        if (!BusyMachine::available()) {
            std::printf("stress-ng is missing: no figures under load\n");
            return 0;
        }
        std::vector<Figure> loaded;
        {
            const BusyMachine busy;
            loaded = measure("loaded (stress-ng on every core, load " + loadNow() + " at the start):");
            std::printf("load at the end of the loaded run: %s\n", loadNow().c_str());
        }
        // How much each figure grew under load, ours beside its anchor's.
        for (size_t i = 0; i < quiet.size(); ++i) {
            const double ours = loaded[i].ours / quiet[i].ours;
            const double anchor = loaded[i].anchor / quiet[i].anchor;
            std::printf("under load, %s: ours %.1f -> %.1f ms (%.2fx) | anchor %.1f -> %.1f ms (%.2fx)%s\n",
                quiet[i].name.c_str(), quiet[i].ours, loaded[i].ours, ours, quiet[i].anchor, loaded[i].anchor, anchor,
                ours > anchor ? " | ours grows more than the anchor's" : "");
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "MCPToolsBench: %s\n", error.what());
        return 1;
    }
    return 0;
}
