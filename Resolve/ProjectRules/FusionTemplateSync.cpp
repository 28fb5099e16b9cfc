/*
 * Installs the shipped Fusion templates in the user's folder, keeps them current and removes
 * retired ones, without overwriting the user's changes. For each name, sync weighs the hash of the
 * shipped file, that of the file in place and the one recorded in the manifest. A file in place
 * that matches its record counts as untouched and may be replaced or removed. The manifest is read
 * first and written last, so an exception in between leaves the old one on disk. The next run with
 * the same bundle finds the files already copied equal to the shipped ones and records them then.
 */
#include "Resolve/ProjectRules/FusionTemplateSync.h"

#include "Platform/Files/FileTree.h"
#include "Platform/Files/Files.h"
#include "Platform/Files/JsonFile.h"
#include "Platform/Files/Paths.h"
#include "Platform/Formats/JsonWriter.h"
#include "Platform/Formats/Sha256.h"
#include "Platform/Formats/Text.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <system_error>

namespace FusionTemplateSync {

namespace {

using Manifest = std::map<std::string, std::string>;

constexpr std::string_view templateExtension = ".setting";

[[noreturn]] void fail(std::error_code error, const std::string& what)
{
    throw std::system_error(error, what);
}

[[noreturn]] void failWithErrno(const std::string& what)
{
    fail({errno, std::generic_category()}, what);
}

// JSON text holds only UTF-8, and a file name is any bytes. A UTF-8 name is its own
// manifest key; any other is this prefix and its bytes read as Latin-1, a form no
// template name (never holding "/") can take.
constexpr std::string_view bytesKeyPrefix = "bytes/";

std::string manifestKey(const std::string& name)
{
    if (Text::isValidUTF8(name)) return name;
    std::string key(bytesKeyPrefix);
    for (const unsigned char byte : name) {
        if (byte < 0x80) {
            key += static_cast<char>(byte);
        } else {
            // Bytes from 0x80 up become two UTF-8 bytes. For 0xE9, the top two bits give 0xC0 | 3
            // = 0xC3 and the low six give 0x80 | 0x29 = 0xA9.
            key += static_cast<char>(0xC0 | byte >> 6);
            key += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return key;
}

// The template name a manifest key stands for; nothing for a key no sync writes.
std::optional<std::string> templateNameOfKey(std::string_view key)
{
    if (!key.starts_with(bytesKeyPrefix)) return isTemplateName(key) ? std::optional<std::string>(key) : std::nullopt;
    std::string name;
    for (size_t at = bytesKeyPrefix.size(); at < key.size(); ++at) {
        const unsigned char lead = static_cast<unsigned char>(key[at]);
        if (lead < 0x80) {
            name += static_cast<char>(lead);
            continue;
        }
        // A lead byte at the very end of the key gets 0 as its partner, which fails the
        // continuation test below.
        const unsigned char next = at + 1 < key.size() ? static_cast<unsigned char>(key[++at]) : 0;
        // manifestKey produces only the leads 0xC2 and 0xC3, which cover 0x80 to 0xFF; a higher
        // lead would stand for a value that does not fit in one byte.
        if ((lead != 0xC2 && lead != 0xC3) || (next & 0xC0) != 0x80) return std::nullopt;
        // Reverses the split: 0xC3 0xA9 gives 3 << 6 = 0xC0, and 0xC0 | 0x29 = 0xE9.
        name += static_cast<char>((lead & 0x03) << 6 | (next & 0x3F));
    }
    // A valid UTF-8 name is written without the prefix, so accepting it here would give one
    // template two keys.
    if (Text::isValidUTF8(name) || !isTemplateName(name)) return std::nullopt;
    return name;
}

Manifest readManifest(const std::string& path)
{
    const auto object = JsonFile::readObject(path);
    // With an empty manifest nothing counts as untouched: sync then skips files that differ from
    // the shipped ones and removes none.
    if (!object) return {};
    Manifest manifest;
    for (const auto& [key, value] : object->items()) {
        // One value that is not a string discards the whole manifest, while an unknown key loses
        // only its own entry.
        if (!value.is_string()) return {};
        if (auto name = templateNameOfKey(key)) manifest.emplace(std::move(*name), value.get<std::string>());
    }
    return manifest;
}

void writeManifest(const std::string& path, const Manifest& manifest)
{
    const std::string folder = Paths::parent(path);
    if (!Files::createDirectories(folder)) failWithErrno("cannot create the manifest folder " + folder);
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, hash] : manifest) object[manifestKey(name)] = hash;
    const auto text = JsonWriter::serialize(object, JsonWriter::Style::pretty);
    if (!text) fail(std::make_error_code(std::errc::invalid_argument), "cannot encode the manifest");
    if (!Files::atomicReplace(path, *text)) failWithErrno("cannot write the manifest " + path);
}

std::vector<std::string> shippedTemplates(const std::string& bundleDir)
{
    std::error_code error;
    const auto bundle = FileTree::Folder::open(bundleDir, error);
    if (error) fail(error, "cannot open the template bundle " + bundleDir);
    std::vector<std::string> names;
    for (auto& entry : bundle.entries(error)) {
        if (isTemplateName(entry.name)) names.push_back(std::move(entry.name));
    }
    // Checked after the loop because entries reports through error. A list cut short must not be
    // returned: sync would take the missing names as retired and remove their untouched copies.
    if (error) fail(error, "cannot list the template bundle " + bundleDir);
    // sync looks names up with binary_search, which needs this order.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

std::string resolveSupportDir(std::string_view home)
{
    return Paths::join(home, ".local/share/DaVinciResolve");
}

std::string titlesDir(std::string_view home)
{
    return Paths::join(resolveSupportDir(home), "Fusion/Templates/Edit/Titles/Stavra");
}

bool isTemplateName(std::string_view name)
{
    // Manifest keys pass through this test too, so refusing "/" keeps a removal inside the
    // templates folder. A NUL would cut the name short in system calls.
    return name.size() >= templateExtension.size() && name.ends_with(templateExtension)
           && name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Report sync(const std::string& bundleDir, const std::string& destDir, const std::string& manifestPath)
{
    Manifest manifest = readManifest(manifestPath);
    // Listed before the destination is created, so a bundle that cannot be opened or listed throws
    // while the user's folder is still unchanged.
    const std::vector<std::string> shipped = shippedTemplates(bundleDir);
    if (!Files::createDirectories(destDir)) failWithErrno("cannot create the templates folder " + destDir);
    std::error_code error;
    const auto destination = FileTree::Folder::open(destDir, error);
    if (error) fail(error, "cannot open the templates folder " + destDir);

    Report report;
    for (const std::string& name : shipped) {
        std::string bytes;
        const std::string source = Paths::join(bundleDir, name);
        if (!Files::readAll(source, bytes)) failWithErrno("cannot read the template " + source);
        const std::string shippedHash = Sha256::hexDigest(bytes);
        const std::string target = Paths::join(destDir, name);

        std::string present;
        const std::error_code readError = destination.readFile(name, present);
        // Only a missing file leads to an install; any other read error means something is there,
        // and it is left in place.
        if (readError == std::errc::no_such_file_or_directory) {
            if (!Files::atomicReplace(target, bytes)) failWithErrno("cannot write the template " + target);
            manifest[name] = shippedHash;
            report.installed.push_back(name);
            continue;
        }
        if (readError) { // the user's folder, link or unreadable file
            report.skipped.push_back(name);
            continue;
        }
        const std::string presentHash = Sha256::hexDigest(present);
        if (presentHash == shippedHash) {
            // Recorded even if sync did not write the file, so a later bundle can update it.
            manifest[name] = shippedHash;
            report.unchanged.push_back(name);
            continue;
        }
        const auto recorded = manifest.find(name);
        // With A recorded and B shipped, a file still at A is replaced and B recorded. A file at C
        // is skipped and the record stays A, so updates resume if the user restores A.
        if (recorded != manifest.end() && recorded->second == presentHash) {
            if (!Files::atomicReplace(target, bytes)) failWithErrno("cannot write the template " + target);
            recorded->second = shippedHash;
            report.updated.push_back(name);
            continue;
        }
        report.skipped.push_back(name); // changed by the user, or never installed by the product
    }

    // Handles recorded names that the bundle no longer ships. The entry goes even when the file
    // stays, so a changed file belongs to the user from then on.
    for (auto entry = manifest.begin(); entry != manifest.end();) {
        if (std::binary_search(shipped.begin(), shipped.end(), entry->first)) {
            ++entry;
            continue;
        }
        std::string present;
        // A file that is gone, changed or not a plain file is left as it is; only an
        // untouched copy of what the product wrote goes.
        if (!destination.readFile(entry->first, present) && Sha256::hexDigest(present) == entry->second) {
            // A failed removal throws before the manifest is written, so the entry survives on
            // disk and the next run tries again.
            if (const auto removeError = destination.removeFile(entry->first))
                fail(removeError, "cannot remove the template " + Paths::join(destDir, entry->first));
            report.removed.push_back(entry->first);
        }
        entry = manifest.erase(entry);
    }

    writeManifest(manifestPath, manifest);
    return report;
}

} // namespace FusionTemplateSync
