// The suite's log: journald with subsystem and category fields when a journal is there
// and standard error is not a terminal, else one plain line on standard error.
#pragma once

#include <string>
#include <string_view>

namespace Log {

enum class Level { debug, info, error };

// Subsystem "com.stavra.orvo"; category names the component ("drive-helper", ...).
// Debug entries reach standard error only when asked for (debugWanted()).
void write(Level level, std::string_view category, std::string_view message);

inline void debug(std::string_view category, std::string_view message) { write(Level::debug, category, message); }
inline void info(std::string_view category, std::string_view message) { write(Level::info, category, message); }
inline void error(std::string_view category, std::string_view message) { write(Level::error, category, message); }

// Where write() sends its entries, as a user would look for them: "the journal
// (journalctl --user -t <program>)" or "standard error".
std::string destination();

// True when ORVO_LOG_DEBUG is set to anything but "" or "0".
bool debugWanted();

// One whole line on standard error, written with a single call so lines from several
// threads never interleave. Library diagnostics ("[CatalogDB] ...") go here, keeping
// standard output free for protocol messages.
void stderrLine(std::string_view line);

// stderrLine() at debug priority, for lines that repeat on every refresh: written when
// debugWanted(), or with journald's "<7>" priority prefix when standard error is the
// journal's stream (a systemd service); else dropped.
void debugLine(std::string_view line);

} // namespace Log
