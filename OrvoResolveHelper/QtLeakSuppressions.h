// Leaks that are not ours: fontconfig keeps its caches for the life of the process
// and Qt never frees them. Handed to LeakSanitizer by the Qt tests and the programs
// they start.
#pragma once

inline constexpr const char* qtLeakSuppressions = "leak:libfontconfig.so\n";
