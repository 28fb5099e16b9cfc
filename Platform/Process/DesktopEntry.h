// Freedesktop desktop entries: how an application identifier ("com.stavra.orvo") maps
// to the program that starts it. Found as applications/<id>.desktop in the user's data
// folder, then in each folder of $XDG_DATA_DIRS.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct DesktopEntry {
    std::string path;              // the .desktop file
    std::string name;              // Name, unlocalized
    std::string icon;              // Icon; empty when none
    std::vector<std::string> exec; // Exec split into arguments, quoting undone, field codes kept

    // The first file applications/<id>.desktop in $XDG_DATA_HOME (else ~/.local/share),
    // then in $XDG_DATA_DIRS (else /usr/local/share:/usr/share); nothing when none exists.
    static std::optional<std::string> find(const std::string& id);

    // The [Desktop Entry] group of the file; nothing when the file cannot be read, has
    // no Exec, or its Exec does not split (an unclosed quote).
    static std::optional<DesktopEntry> read(const std::string& path);

    // The command to run with no files or URLs to open: %f %F %u %U (and the deprecated
    // codes) dropped, %i as "--icon" and the icon, %c as the name, %k as the file's
    // path, %% as "%". The arguments are appended after it.
    std::vector<std::string> command(const std::vector<std::string>& arguments = {}) const;
};
