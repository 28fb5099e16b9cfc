/*
 * Looks up a desktop entry file, parses its main group and builds the argument list that starts
 * the program. Text passes through two layers of escapes in a fixed order: unescapeValue() undoes
 * those of the file format, then splitExec() undoes the quoting of Exec. Field codes survive both
 * and are expanded only in command(), so one entry can yield several commands. No shell takes
 * part, so characters such as $ and ; stay plain text.
 */
#include "Platform/Process/DesktopEntry.h"

#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"

#include <cstdlib>
#include <sstream>

namespace {

std::vector<std::string> dataDirectories()
{
    std::vector<std::string> folders{Paths::userDataDirectory()};
    const char* value = std::getenv("XDG_DATA_DIRS");
    // An empty variable counts as unset.
    std::string list = value && *value ? value : "/usr/local/share:/usr/share";
    std::stringstream stream(list);
    for (std::string folder; std::getline(stream, folder, ':');) {
        // Empty and relative folders are skipped, so the result does not depend on the working
        // directory.
        if (!folder.empty() && folder.front() == '/') folders.push_back(folder);
    }
    return folders;
}

// The escapes of a string value (\s \n \t \r \\); a backslash before anything else is kept
// for the quoting rules of Exec.
std::string unescapeValue(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (const char next = value[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        // Both characters stay, so a \" reaches splitExec() whole.
        default: out += '\\'; out += next;
        }
    }
    return out;
}

// Arguments are separated by spaces; a double-quoted argument may hold spaces, and in it
// a backslash escapes ", `, $ and \.
std::optional<std::vector<std::string>> splitExec(const std::string& exec)
{
    std::vector<std::string> arguments;
    std::string current;
    // Kept apart from current, so that a quoted empty string "" still counts as an argument.
    bool inArgument = false;
    bool quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size()) {
                current += exec[++i];
            } else {
                current += c;
            }
        } else if (c == ' ' || c == '\t') {
            // A run of blanks ends an argument once; the later blanks find inArgument false and
            // add nothing.
            if (inArgument) arguments.push_back(std::move(current));
            current.clear();
            inArgument = false;
        } else {
            inArgument = true;
            if (c == '"') quoted = true;
            else current += c;
        }
    }
    if (quoted) return std::nullopt;
    if (inArgument) arguments.push_back(std::move(current));
    return arguments;
}

} // namespace

std::optional<std::string> DesktopEntry::find(const std::string& id)
{
    for (const auto& folder : dataDirectories()) {
        const std::string path = Paths::join(folder, "applications/" + id + ".desktop");
        if (Files::itemExists(path)) return path;
    }
    return std::nullopt;
}

std::optional<DesktopEntry> DesktopEntry::read(const std::string& path)
{
    std::string contents;
    if (!Files::readAll(path, contents)) return std::nullopt;
    DesktopEntry entry;
    entry.path = path;
    std::optional<std::string> exec;
    bool inMainGroup = false;
    std::stringstream lines(contents);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Any other group header switches reading off, so the Exec of a [Desktop Action ...]
            // group cannot replace the main one.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inMainGroup || equals == std::string::npos) continue;
        // The key is compared whole, so a localized "Name[de]" does not match "Name".
        auto key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        auto value = line.substr(equals + 1);
        // For a value of blanks alone the search gives npos, and the erase then empties it.
        value.erase(0, value.find_first_not_of(' '));
        // A repeated key overwrites the earlier value, so the last one counts.
        if (key == "Exec") exec = unescapeValue(value);
        else if (key == "Name") entry.name = unescapeValue(value);
        else if (key == "Icon") entry.icon = unescapeValue(value);
    }
    if (!exec) return std::nullopt;
    auto arguments = splitExec(*exec);
    // An Exec that is present but blank splits into no arguments and is refused here.
    if (!arguments || arguments->empty()) return std::nullopt;
    entry.exec = std::move(*arguments);
    return entry;
}

std::vector<std::string> DesktopEntry::command(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> argv;
    for (const auto& argument : exec) {
        // A field code standing alone may become several arguments or none.
        if (argument == "%i") {
            if (!icon.empty()) argv.insert(argv.end(), {"--icon", icon});
            continue;
        }
        // Drops the whole argument, since an empty string left in its place would reach the
        // program as an argument. %%, %c and %k go on to the loop below.
        if (argument.size() == 2 && argument[0] == '%' && argument[1] != '%' && argument[1] != 'c' && argument[1] != 'k') {
            continue;
        }
        std::string expanded;
        for (size_t i = 0; i < argument.size(); ++i) {
            // A lone % at the end is kept as it is.
            if (argument[i] != '%' || i + 1 == argument.size()) {
                expanded += argument[i];
                continue;
            }
            switch (argument[++i]) {
            case '%': expanded += '%'; break;
            case 'c': expanded += name; break;
            case 'k': expanded += path; break;
            // Inside a longer argument only the code vanishes: "--file=%f" becomes "--file=".
            default: break; // file and URL codes have nothing to stand for here
            }
        }
        argv.push_back(std::move(expanded));
    }
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}
