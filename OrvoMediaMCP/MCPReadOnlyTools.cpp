// Handlers of the MCP tools that change nothing.
#include "OrvoMediaMCP/MCPAudit.h"
#include "OrvoMediaMCP/MCPError.h"
#include "OrvoMediaMCP/MCPSafety.h"
#include "OrvoMediaMCP/MCPTools.h"
#include "Platform/Clock.h"
#include "Platform/Iso8601.h"
#include "Platform/Paths.h"
#include "Platform/Text.h"

#include <algorithm>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace MCPTools {
namespace {

// The names in a folder ("." and ".." left out); empty when it cannot be listed.
std::vector<std::string> folderNames(const std::string& path)
{
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(path.c_str()), closedir);
    if (!folder) {
        return names;
    }
    while (const dirent* entry = readdir(folder.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    return names;
}

// Ascending by code points, canonically equivalent names comparing equal.
bool textOrder(const std::string& a, const std::string& b) { return Text::nfc(a) < Text::nfc(b); }

bool isFolder(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

Json modificationTime(const struct stat& status)
{
    const auto micros = std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::microseconds(status.st_mtim.tv_nsec / 1000);
    return Iso8601::formatUTC(Date(micros), false);
}

} // namespace

Json volumes(const Json&)
{
    const std::string root = Paths::volumesRoot();
    auto names = folderNames(root);
    std::sort(names.begin(), names.end(), textOrder);
    Json entries = Json::array();
    for (const auto& name : names) {
        const std::string path = Paths::join(root, name);
        if (name.starts_with('.') || !isFolder(path)) {
            continue;
        }
        Json entry = {{"name", name}, {"path", path}};
        struct statvfs capacity;
        if (statvfs(path.c_str(), &capacity) == 0) {
            entry["totalBytes"] = static_cast<uint64_t>(capacity.f_blocks) * capacity.f_frsize;
            entry["freeBytes"] = static_cast<uint64_t>(capacity.f_bavail) * capacity.f_frsize;
        }
        entries.push_back(std::move(entry));
    }
    return {{"volumes", std::move(entries)}};
}

Json browse(const Json& arguments)
{
    const std::string folder = MCPSafety::resolveAllowed(text(arguments, "dir"));
    if (!isFolder(folder)) {
        throw MCPError::badArgs("Not a directory: " + folder);
    }
    const int64_t limit = integer(arguments, "limit", 200, 1, 500);
    const int64_t offset = integer(arguments, "offset", 0, 0, INT64_MAX);

    auto names = folderNames(folder);
    std::sort(names.begin(), names.end(), textOrder);
    std::vector<Json> entries;
    for (const auto& name : names) {
        const std::string path = Paths::join(folder, name);
        struct stat status;
        const bool known = lstat(path.c_str(), &status) == 0;
        const bool directory = known && S_ISDIR(status.st_mode);
        entries.push_back({{"name", name},
                           {"path", path},
                           {"isDir", directory},
                           {"size", known && !directory ? Json(static_cast<int64_t>(status.st_size)) : Json()},
                           {"mtime", known ? modificationTime(status) : Json()},
                           {"hidden", name.starts_with('.')}});
    }
    std::stable_partition(entries.begin(), entries.end(), [](const Json& entry) { return entry["isDir"].get<bool>(); });

    Json page = Json::array();
    for (size_t i = static_cast<size_t>(std::min<int64_t>(offset, static_cast<int64_t>(entries.size())));
         i < entries.size() && page.size() < static_cast<size_t>(limit); ++i) {
        page.push_back(std::move(entries[i]));
    }
    return {{"total", entries.size()}, {"entries", std::move(page)}};
}

Json movesAudit(const Json& arguments)
{
    const auto records = MCPAudit::tail(static_cast<int>(integer(arguments, "limit", 50, 1, 200)));
    return {{"moves", records}};
}

} // namespace MCPTools
