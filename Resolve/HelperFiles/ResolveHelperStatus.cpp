#include "Resolve/HelperFiles/ResolveHelperStatus.h"

#include "Platform/Files/Files.h"
#include "Platform/Files/JsonFile.h"
#include "Platform/Files/Paths.h"
#include "Platform/Formats/Text.h"
#include "Platform/Process/Clock.h"
#include "Platform/Process/DistributedNotifications.h"

#include <unistd.h>
#include <unordered_map>

namespace ResolveHelperStatus {

namespace {

// The size of the text as the file holds it, escapes and quotes included.
size_t encodedSize(const std::string& text)
{
    return JsonWriter::serialize(nlohmann::json(text)).value_or(std::string()).size();
}

// The longest beginning of the text, cut between characters and ended by "…", whose
// encoding takes at most `budget` bytes; empty when not even "…" fits. The writer
// escapes each code point on its own, so the cut is found in one pass over the code
// points, each kind measured once.
std::string shortened(const std::string& text, size_t budget)
{
    static const std::string ellipsis = "\u2026";
    size_t used = encodedSize(ellipsis); // the quotes included
    if (used > budget) return {};
    const std::string valid = Text::repairUTF8(text);
    std::unordered_map<std::string_view, size_t> sizes;
    size_t kept = 0;
    while (kept < valid.size()) {
        const unsigned char lead = static_cast<unsigned char>(valid[kept]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string_view codePoint = std::string_view(valid).substr(kept, length);
        const auto [size, added] = sizes.try_emplace(codePoint, 0);
        if (added) size->second = encodedSize(std::string(codePoint)) - 2;
        if (used + size->second > budget) break;
        used += size->second;
        kept += length;
    }
    return Text::firstGraphemes(valid, std::string_view::npos, kept) + ellipsis;
}

// The record with its longest texts shortened until its file fits what the reader
// takes (JsonFile::largestStateFile): a file beyond that would read back as no record
// at all, so a long error would show as "idle". The longest text gives up the excess,
// or all it has and the next one goes on. A record that cannot be encoded is returned
// as it is.
nlohmann::json fittedToStateFile(nlohmann::json record)
{
    for (;;) {
        const auto text = JsonWriter::serialize(record, JsonWriter::Style::pretty);
        if (!text || text->size() <= JsonFile::largestStateFile || !record.is_object()) return record;
        nlohmann::json* longest = nullptr;
        for (auto& [key, value] : record.items())
            if (value.is_string() && (!longest || value.get_ref<const std::string&>().size()
                                                      > longest->get_ref<const std::string&>().size()))
                longest = &value;
        if (!longest || longest->get_ref<const std::string&>().empty()) return record;
        const std::string& value = longest->get_ref<const std::string&>();
        const size_t size = encodedSize(value);
        const size_t excess = text->size() - JsonFile::largestStateFile;
        *longest = size > excess + 2 ? shortened(value, size - excess) : std::string();
    }
}

} // namespace

std::string directory()
{
    // Always STAVRA: unlike the catalog programs, the Resolve side never looks for
    // the older spellings of the folder.
    std::string folder = Paths::join(Paths::userDataDirectory(), "STAVRA");
    Files::createDirectories(folder);
    return folder;
}

std::string url() { return Paths::join(directory(), "resolve-helper-status.json"); }
std::string showMainWindowURL() { return Paths::join(directory(), "show-main-window"); }

ResolveHelperSnapshot load()
{
    const auto object = JsonFile::readObject(url());
    if (!object) return ResolveHelperSnapshot::empty();
    return ResolveHelperSnapshot::fromJson(*object).value_or(ResolveHelperSnapshot::empty());
}

void write(const ResolveHelperSnapshot& snapshot) { writeAnnounced(url(), snapshot.toJson(), didUpdateNotification); }

void writeAnnounced(const std::string& path, const nlohmann::json& record, const char* notification)
{
    const nlohmann::json fitted = fittedToStateFile(record);
    if (JsonFile::write(path, fitted, JsonWriter::Style::pretty) == JsonFile::WriteResult::unencodable) return;
    DistributedNotifications::post(notification);
}

void requestShowMainWindow()
{
    Files::atomicReplace(showMainWindowURL(), "");
    DistributedNotifications::post(showMainWindowNotification);
}

bool hasPendingShowMainWindow(double maxAge)
{
    const auto modified = Files::modificationDate(showMainWindowURL());
    if (!modified) return false;
    const double age = std::chrono::duration<double>(Clock::now() - *modified).count();
    return age < maxAge;
}

bool consumeShowMainWindowRequest(double maxAge)
{
    const bool pending = hasPendingShowMainWindow(maxAge);
    unlink(showMainWindowURL().c_str());
    return pending;
}

} // namespace ResolveHelperStatus
