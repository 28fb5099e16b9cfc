#include "Platform/Files/UserDefaults.h"

#include "Platform/Files/FileLock.h"
#include "Platform/Files/JsonFile.h"
#include "Platform/Files/Paths.h"

namespace UserDefaults {

namespace {

// Beside the file, not the file itself: an atomic replacement swaps the file's inode,
// and a lock on the old one would no longer exclude anybody.
std::string lockPath(const std::string& suite) { return Paths::join(Paths::userConfigDirectory(), "." + suite + ".lock"); }

} // namespace

std::string path(const std::string& suite) { return Paths::join(Paths::userConfigDirectory(), suite + ".json"); }

std::optional<nlohmann::json> value(const std::string& suite, const std::string& key)
{
    const auto object = JsonFile::readObject(path(suite));
    if (!object) return std::nullopt;
    const auto found = object->find(key);
    if (found == object->end()) return std::nullopt;
    return *found;
}

bool set(const std::string& suite, const std::string& key, const nlohmann::json& value)
{
    const FileLock lock(lockPath(suite));
    auto object = JsonFile::readObject(path(suite)).value_or(nlohmann::json::object());
    object[key] = value;
    return JsonFile::write(path(suite), object, JsonWriter::Style::pretty) == JsonFile::WriteResult::written;
}

} // namespace UserDefaults
