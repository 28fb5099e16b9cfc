// Leaks that are not ours: fontconfig keeps its caches for the life of the process
// and Qt never frees them, and libdbus keeps a buffer from Qt's look for a session bus
// when there is none. Handed to LeakSanitizer by the Qt tests and the programs they
// start.
#pragma once

inline constexpr const char* qtLeakSuppressions = "leak:libfontconfig.so\nleak:libdbus-1.so\n";
