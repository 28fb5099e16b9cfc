// The folder redpipe loads the SDK's libraries from.
#pragma once

#include <optional>
#include <string>

namespace redpipecore {

// The path of the running program, when the system can tell it.
std::optional<std::string> ExecutablePath();

// "--lib-path" when given (made absolute against the current folder), else the folder
// of the running program (an absolute path) with its links resolved. Empty when neither
// is known: the libraries are never looked for in whatever folder the program was
// started from, and the SDK refuses an empty folder.
std::string ChooseLibraryFolder(const std::string& libPath, const std::optional<std::string>& executablePath);

} // namespace redpipecore
