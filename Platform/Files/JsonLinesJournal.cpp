#include "Platform/Files/JsonLinesJournal.h"

#include "Platform/Files/FileLock.h"
#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Files/RegularFile.h"
#include "Platform/Formats/JsonWriter.h"
#include "Platform/Formats/Text.h"

#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lines of the text: pieces between line feeds, and the text after the last one
// when there is any.
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

bool isBlank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

bool isRecord(std::string_view line) { return !isBlank(line) && Text::isValidUTF8(line); }

// Whether the file has bytes and the last of them is not a line feed: a write that was
// cut short left its line unfinished.
bool endsInTornLine(const std::string& path)
{
    const int fd = RegularFile::open(path);
    if (fd < 0) return false;
    struct stat status;
    char last = '\n';
    if (fstat(fd, &status) == 0 && status.st_size > 0 && pread(fd, &last, 1, status.st_size - 1) != 1) last = '\n';
    close(fd);
    return last != '\n';
}

} // namespace

JsonLinesJournal::JsonLinesJournal(std::string path, Limits limits) : path_(std::move(path)), limits_(limits) {}

bool JsonLinesJournal::append(const std::vector<nlohmann::json>& records,
                              const std::function<void(size_t dropped)>& afterTrim) const
{
    std::string batch;
    for (const auto& record : records) {
        // The writer escapes U+0085, U+2028 and U+2029 too, for readers that end lines there.
        if (const auto line = JsonWriter::serialize(record)) batch.append(*line).push_back('\n');
    }
    if (batch.empty()) return true;
    Files::createDirectories(Paths::parent(path_));
    const FileLock lock(lockPath());
    if (endsInTornLine(path_)) batch.insert(batch.begin(), '\n');
    // A failed write leaves the journal as it was, so it needs no trim either.
    if (!Files::appendAll(path_, batch)) return false;
    trimLocked(afterTrim);
    return true;
}

std::optional<std::vector<std::string>> JsonLinesJournal::records() const
{
    std::string text;
    if (!Files::readAll(path_, text)) return std::nullopt;
    std::vector<std::string> records;
    for (const auto line : splitLines(text)) {
        if (isRecord(line)) records.emplace_back(line);
    }
    return records;
}

void JsonLinesJournal::trimLocked(const std::function<void(size_t dropped)>& afterTrim) const
{
    std::string text;
    if (!Files::readAll(path_, text)) return;
    const auto lines = splitLines(text);
    size_t counted = 0;
    std::vector<size_t> recordLines;
    for (size_t i = 0; i < lines.size(); ++i) {
        counted += limits_.blankLinesCount || !isBlank(lines[i]);
        if (isRecord(lines[i])) recordLines.push_back(i);
    }
    if (counted <= limits_.trimAbove) return;
    const size_t dropped = recordLines.size() - std::min(recordLines.size(), limits_.keepAfterTrim);
    // Everything from the oldest record kept on stays, unreadable lines among them too;
    // only blank lines go.
    const size_t firstKept = dropped < recordLines.size() ? recordLines[dropped] : lines.size();
    std::string kept;
    for (size_t i = firstKept; i < lines.size(); ++i) {
        if (!isBlank(lines[i])) kept.append(lines[i]).push_back('\n');
    }
    if (!Files::atomicReplace(path_, kept)) return;
    if (afterTrim) afterTrim(dropped);
}
