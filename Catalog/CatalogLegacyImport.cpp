#include "Catalog/CatalogLegacyImport.h"

#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogHousekeeping.h"
#include "Catalog/CatalogWrites.h"
#include "Platform/Files/Paths.h"
#include "Platform/Files/RegularFile.h"
#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/Text.h"
#include "Platform/Process/Log.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>

namespace CatalogLegacyImport {

namespace {

using Json = JsonRead::Json;
using MemberVisitor = std::function<void(const std::string& name, const Json& fields)>;

// Rows written between two commits.
constexpr int64_t batchSize = 5000;

void logCatalog(std::string_view message) { Log::stderrLine("[CatalogDB] " + std::string(message)); }

// Reads a top-level object whose member values must all be objects, and fails the parse
// on any other shape. With a visitor it hands over one member at a time with its scalar
// fields; a field holding an object or array counts as absent.
class MemberReader final : public nlohmann::json_sax<Json> {
public:
    explicit MemberReader(const MemberVisitor* visit)
        : visit_(visit)
    {
    }

    bool null() override { return scalar(nullptr); }
    bool boolean(bool value) override { return scalar(value); }
    bool number_integer(number_integer_t value) override { return scalar(value); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(value); }
    bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
    bool string(string_t& value) override { return scalar(std::move(value)); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override
    {
        --depth_;
        return true;
    }
    bool key(string_t& key) override
    {
        if (depth_ == topLevel) {
            name_ = key;
        } else if (depth_ == member) {
            field_ = key;
        }
        return true;
    }
    bool end_object() override
    {
        --depth_;
        if (depth_ == topLevel && visit_) {
            (*visit_)(name_, fields_);
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) override { return false; }

private:
    // Depth inside the top-level object and inside one of its members.
    static constexpr int topLevel = 1;
    static constexpr int member = 2;

    bool scalar(Json value)
    {
        if (depth_ < member) {
            return false;
        }
        if (depth_ == member && visit_) {
            fields_[field_] = std::move(value);
        }
        return true;
    }

    bool open(bool isObject)
    {
        if (depth_ < member && !isObject) {
            return false;
        }
        if (depth_ == topLevel && visit_) {
            fields_ = Json::object();
        } else if (depth_ == member && visit_) {
            fields_.erase(field_);
        }
        ++depth_;
        return true;
    }

    const MemberVisitor* visit_;
    int depth_ = 0;
    std::string name_;
    std::string field_;
    Json fields_;
};

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The file, checked whole to be an object of objects and rewound for readMembers;
// nothing when it cannot be read (something other than a regular file in its place
// included) or has any other shape. A malformed file is ignored whole, so nothing of it
// is written.
File openObjectOfObjects(const std::string& path)
{
    File none(nullptr, std::fclose);
    const int fd = RegularFile::open(path);
    if (fd < 0) {
        return none;
    }
    File file(fdopen(fd, "rb"), std::fclose);
    if (!file) {
        close(fd);
        return none;
    }
    MemberReader check(nullptr);
    if (!Json::sax_parse(file.get(), &check)) {
        return none;
    }
    std::rewind(file.get());
    return file;
}

void readMembers(std::FILE* file, const MemberVisitor& visit)
{
    MemberReader reader(&visit);
    Json::sax_parse(file, &reader);
}

// A number's whole part; out of the 64-bit range or of another type, absent.
std::optional<int64_t> integerField(const Json& fields, std::string_view key)
{
    const auto found = fields.find(key);
    return found == fields.end() ? std::nullopt : JsonRead::integerPart(*found);
}

// The id names catalog-<id>.json, which must stay a file of the catalog folder.
bool namesCatalogFile(std::string_view legacyId)
{
    return legacyId != "." && legacyId != ".." && legacyId.find('/') == std::string_view::npos
        && legacyId.find('\0') == std::string_view::npos;
}

// Relative paths are later joined to the drive's mount point: an absolute path or a ".."
// component would lead off the drive, and a NUL would cut the path short wherever it
// is handed to the system ("..\0" is "..").
bool isSafeRelativePath(std::string_view relativePath)
{
    if (relativePath.starts_with('/') || relativePath.find('\0') != std::string_view::npos) {
        return false;
    }
    size_t start = 0;
    for (;;) {
        const size_t slash = relativePath.find('/', start);
        if (relativePath.substr(start, slash - start) == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        start = slash + 1;
    }
}

void importFiles(CatalogDatabase& catalog, std::FILE* file, const std::string& driveId)
{
    CatalogWrites::beginTransactionUnlocked(catalog);
    int64_t rows = 0;
    int64_t refused = 0;
    readMembers(file, [&](const std::string& relativePath, const Json& fields) {
        if (!isSafeRelativePath(relativePath)) {
            ++refused;
            return;
        }
        CatalogWrites::insertFileUnlocked(catalog, driveId, relativePath,
            JsonRead::lenientString(fields, "fileName").value_or(Paths::lastComponent(relativePath)),
            CatalogWrites::normalizedParent(JsonRead::lenientString(fields, "parentDirectory")),
            integerField(fields, "fileSize"), JsonRead::lenientBoolean(fields, "isDirectory").value_or(false),
            std::nullopt, JsonRead::lenientString(fields, "lastSeenAt"), false);
        if (++rows % batchSize == 0) {
            CatalogWrites::commitUnlocked(catalog);
            CatalogWrites::beginTransactionUnlocked(catalog);
        }
    });
    CatalogWrites::commitUnlocked(catalog);
    if (refused > 0) {
        logCatalog("Skipped " + std::to_string(refused) + " entries for " + driveId
            + " whose paths lead off the drive or hold a NUL");
    }
    logCatalog("Imported " + std::to_string(rows) + " rows for " + driveId);
}

void importDrive(CatalogDatabase& catalog, const std::string& catalogFolder, const std::string& memberName,
    const Json& fields)
{
    const std::string legacyId = JsonRead::lenientString(fields, "id").value_or(memberName);
    std::optional<std::string> diskUUID = JsonRead::lenientString(fields, "diskUUID");
    if (diskUUID) {
        diskUUID = Text::lowercased(*diskUUID);
    }
    const std::string driveId = diskUUID.value_or(legacyId);
    const std::string name = JsonRead::lenientString(fields, "name")
                                 .value_or(JsonRead::lenientString(fields, "label").value_or(driveId));
    std::optional<std::string> lastSeen = JsonRead::lenientString(fields, "lastConnectedAt");
    if (!lastSeen) {
        lastSeen = JsonRead::lenientString(fields, "lastScanAt");
    }
    CatalogWrites::upsertDriveUnlocked(catalog, driveId, diskUUID, JsonRead::lenientString(fields, "serialNumber"),
        name, JsonRead::lenientString(fields, "mountPath"), integerField(fields, "totalSize"),
        integerField(fields, "freeSpace"), lastSeen, false);

    if (!namesCatalogFile(legacyId)) {
        logCatalog("Not importing the files of " + driveId + ": its legacy id cannot name a file");
        return;
    }
    if (const File files = openObjectOfObjects(Paths::join(catalogFolder, "catalog-" + legacyId + ".json"))) {
        importFiles(catalog, files.get(), driveId);
    }
}

void migrateFromJSON(CatalogDatabase& catalog, const std::string& catalogFolder)
{
    const File drives = openObjectOfObjects(Paths::join(catalogFolder, "drives.json"));
    if (!drives) {
        return;
    }
    catalog.bulkImporting = true;
    readMembers(drives.get(), [&](const std::string& memberName, const Json& fields) {
        importDrive(catalog, catalogFolder, memberName, fields);
    });
    catalog.bulkImporting = false;
    // One savepoint: readers keep seeing the old full-text rows until the new ones are
    // committed, never an empty table; a failure keeps the old rows.
    catalog.withSavepoint("legacy_import_fts", [&] { return CatalogWrites::rebuildAllFTSUnlocked(catalog); });
}

} // namespace

void importUnlocked(CatalogDatabase& catalog, const std::string& catalogFolder)
{
    logCatalog("Starting background JSON catalog import…");
    const auto started = std::chrono::steady_clock::now();
    migrateFromJSON(catalog, catalogFolder);
    catalog.setMeta(importedFlag, "1");
    // The imported drives pass the same housekeeping as every open.
    CatalogHousekeeping::purgeIgnoredDrivesUnlocked(catalog);
    CatalogHousekeeping::collapseDuplicateDrivesUnlocked(catalog);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    logCatalog("JSON import finished in "
        + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()) + "s");
}

} // namespace CatalogLegacyImport
