// The suite's log: journald with subsystem and category fields when a journal is
// there, else one plain line on standard error.
#pragma once

#include <string_view>

namespace Log {

enum class Level { debug, info, error };

// Subsystem "com.stavra.orvo"; category names the component ("drive-helper", ...).
void write(Level level, std::string_view category, std::string_view message);

inline void info(std::string_view category, std::string_view message) { write(Level::info, category, message); }
inline void error(std::string_view category, std::string_view message) { write(Level::error, category, message); }

// One whole line on standard error, written with a single call so lines from several
// threads never interleave. Library diagnostics ("[CatalogDB] ...") go here, keeping
// standard output free for protocol messages.
void stderrLine(std::string_view line);

} // namespace Log
