#include "Platform/Files/JsonFile.h"

#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Formats/JsonRead.h"

namespace JsonFile {

std::optional<nlohmann::json> readObject(const std::string& path)
{
    std::string contents;
    if (!Files::readAll(path, contents, largestStateFile)) return std::nullopt;
    return JsonRead::parseObject(contents);
}

WriteResult write(const std::string& path, const nlohmann::json& value, JsonWriter::Style style, mode_t mode)
{
    const auto text = JsonWriter::serialize(value, style);
    if (!text) return WriteResult::unencodable;
    Files::createDirectories(Paths::parent(path));
    return Files::atomicReplace(path, *text, mode) ? WriteResult::written : WriteResult::failed;
}

} // namespace JsonFile
