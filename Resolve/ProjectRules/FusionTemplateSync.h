// Installs the product's Fusion title templates (".setting" files) into DaVinci
// Resolve's templates folder, updates them when the product ships new versions and
// removes those it no longer ships, but never overwrites or deletes a template the user
// changed. A manifest beside them records the SHA-256 of the bytes the product last
// wrote or confirmed for each template, which is how a changed file is told apart.
//
// Every manifest name must be a plain template file name, so no manifest can steer a
// write or a removal out of the destination folder. A name that is not UTF-8 is kept
// under the key "bytes/" + its bytes read as Latin-1, so that it is named exactly. Destination entries are read
// through the open folder without following links: a link, a folder or anything else
// that is not a regular file, and a file that cannot be read, count as the user's and
// are left alone. Only a file that is not there counts as absent.
//
// Synchronous, file system only; callers choose the thread and keep runs apart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace FusionTemplateSync {

// What one sync did, by template file name; all but `removed` in file-name order.
struct Report {
    std::vector<std::string> installed{}; // new at the destination, written
    std::vector<std::string> updated{};   // replaced an unchanged earlier installation
    std::vector<std::string> removed{};   // no longer shipped, deleted
    std::vector<std::string> unchanged{}; // already held the shipped bytes
    std::vector<std::string> skipped{};   // differ from the shipped bytes and were left alone

    bool operator==(const Report&) const = default;
};

// DaVinci Resolve's data folder of the user: <home>/.local/share/DaVinciResolve.
std::string resolveSupportDir(std::string_view home);
// The usual destination: the data folder + Fusion/Templates/Edit/Titles/Stavra.
std::string titlesDir(std::string_view home);

// One path component ending in ".setting" (extension compared exactly): no "/", no NUL,
// never "." or "..".
bool isTemplateName(std::string_view name);

// Brings the destination up to the shipped templates of bundleDir and rewrites the
// manifest (pretty-printed, keys sorted). A manifest that is missing or not a JSON object
// of strings counts as empty; entries whose names are not template names are dropped.
// Throws std::system_error at the first failing step (listing the bundle, creating a
// folder, reading a shipped template, writing or deleting a template, writing the
// manifest); what was done stays, and the manifest is then not written.
Report sync(const std::string& bundleDir, const std::string& destDir, const std::string& manifestPath);

} // namespace FusionTemplateSync
