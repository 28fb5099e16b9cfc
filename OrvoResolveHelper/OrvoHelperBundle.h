// Where the main application is, as the helper finds it once per process: the
// outermost application bundle (a folder named *.app) around the helper's own
// executable, else the desktop entry com.stavra.orvo.desktop. Also the resources folder
// the brand mark comes from, and the mark built into the helper.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The main application as the helper starts and recognises it.
struct OrvoApplication {
    std::string location;             // its .app folder, or its desktop entry
    std::vector<std::string> command; // the program and the fixed arguments that start it
    std::string executable;           // the program with links resolved, as /proc/<pid>/exe shows it
};

namespace OrvoHelperBundle {

inline constexpr const char* bundleIdentifier = "com.stavra.orvo";

// The outermost folder named *.app on the path (itself included), when it is not the
// helper's own bundle: the innermost such folder, or the executable itself when there
// is none. /A/Main.app/Contents/Library/LoginItems/Helper.app/Contents/MacOS/Helper
// gives /A/Main.app; /A/Helper.app/Contents/MacOS/Helper gives nothing.
std::optional<std::string> enclosingApplication(const std::string& ownExecutable);

// The bundle around the executable, else the desktop entry of bundleIdentifier; the
// program in a bundle X.app is X.app/Contents/MacOS/X. Nothing when neither is there.
std::optional<OrvoApplication> locate(const std::string& ownExecutable);

// Where the resources are: X.app/Contents/Resources of the main application's bundle
// when it is a folder, else of the helper's own bundle, else the helper's own folder.
std::string resourcesFolder(const std::optional<OrvoApplication>& application, const std::string& ownExecutable);

// locate() and resourcesFolder() for this process, each computed on first use.
const std::optional<OrvoApplication>& orvoAppURL();
const std::string& orvo();

// The helper's own brand mark, built into the program as a Qt resource.
inline constexpr const char* builtInBrandMark = ":/brand/orvo-mark.svg";

// <orvo()>/brand/orvo-mark.svg when that file exists (the main application's own mark),
// else the built-in one.
std::string brandMark();

} // namespace OrvoHelperBundle
