/*
 * Decides from a volume's name, mount path, remount address and files whether it is a system
 * volume, an origin such as a camera card or a destination, and tells which catalog records mean
 * the same drive. role() puts the rules in order, the first match deciding, and isDestination(),
 * shouldAutoScan() and appearsInSidebar() follow its answer. The name tests share one set of
 * compiled patterns and work on trimmed or lower-cased forms of the name. driveId() makes the ids,
 * a lower-case UUID or a path id, and isSameCatalogDrive() relies on that difference when it
 * compares records.
 */
#include "CatalogCore/DriveRecognition.h"

#include "CatalogCore/DiskIdentity.h"
#include "Platform/Files/DirectoryWalker.h"
#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Formats/IcuRegex.h"
#include "Platform/Formats/Iso8601.h"
#include "Platform/Formats/Text.h"
#include "Platform/Formats/URLText.h"
#include "Platform/Mounts/MountTable.h"
#include "Platform/Mounts/SystemPaths.h"

#include <array>
#include <cstdlib>

namespace DriveRecognition {

namespace {

constexpr std::string_view pathIdPrefix = "path:";
constexpr std::string_view redMagazineMarker = "digital_magazine.bin";

IcuRegex compiled(std::string_view pattern, bool caseInsensitive = false)
{
    auto regex = IcuRegex::compile(pattern, {.caseInsensitive = caseInsensitive});
    if (!regex) {
        std::abort(); // the patterns are constants of this file
    }
    return std::move(*regex);
}

// The patterns of the rules, compiled once; ICU patterns are safe to share between threads.
struct Patterns {
    IcuRegex macintoshHD = compiled("^macintosh hd", true);
    IcuRegex appleVolume = compiled("^com\\.apple\\.", true);
    IcuRegex deviceRuntime = compiled("^(iOS|iPadOS|watchOS|tvOS|visionOS|xrOS)\\s+\\d", true);
    // One letter and three digits, either as the whole name or followed by white space: "A001" and
    // "A001 Card" count, "A0012" does not.
    IcuRegex reelAlone = compiled("^[a-z]\\d{3}$", true);
    IcuRegex reelWithMore = compiled("^[a-z]\\d{3}\\s", true);
    // Written in lower case and compiled without the case flag, as are the install and camera
    // patterns below, so they must be given the lowered form: "B-Roll" is found only as "b-roll".
    IcuRegex roll = compiled("\\b(a|b)[\\s_-]*roll\\b");
    IcuRegex installMacOS = compiled("^install\\s+macos\\b");
    IcuRegex uuid = compiled("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$");
    // The word boundaries keep a longer word from counting, so "clip" is found in "clip 01" but
    // not in "clipboard".
    IcuRegex cameraMaker = compiled(
        "\\b(dcim|clip|gopro|dji|canon|sony|nikon|fuji|fujifilm|panasonic|lumix|ricoh|blackmagic|bmpcc)\\b");
    IcuRegex cameraModel = compiled("\\b(eos|handycam|cyber-shot|alpha|fx\\d|z\\d|gh\\d|x\\d{4})\\b");
    IcuRegex cinemaCamera = compiled("\\b(r3d|braw|red|arri|alexa|mini lf)\\b");
    IcuRegex actionCamera = compiled("\\b(insta360|osmo|mavic|air2s|mini 3)\\b");
};

const Patterns& patterns()
{
    // Built on first use, and only once even when several threads arrive together.
    static const Patterns shared;
    return shared;
}

// The two forms every name test works on.
struct NameForms {
    explicit NameForms(std::string_view name)
        : trimmed(Text::trim(name))
        , lowered(Text::lowercased(trimmed))
    {
    }
    // Must stay declared before lowered, which is computed from it: members are initialized in the
    // order of declaration.
    std::string trimmed;
    std::string lowered;
};

bool containsAny(std::string_view text, std::initializer_list<std::string_view> parts)
{
    for (const auto part : parts) {
        if (text.find(part) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

bool isRollLabel(const NameForms& forms)
{
    return patterns().roll.search(forms.lowered);
}

bool isPathId(std::string_view id)
{
    return id.starts_with(pathIdPrefix);
}

// The non-empty lower-case UUID, or nothing: an empty UUID says nothing about a drive.
std::optional<std::string> knownUUID(std::optional<std::string_view> uuid)
{
    if (!uuid || uuid->empty()) {
        return std::nullopt;
    }
    return Text::lowercased(*uuid);
}

Date recencyDate(const CatalogDriveRecency& drive)
{
    // A date that is missing or does not parse falls through to the next one, so a record with
    // neither counts as the oldest.
    if (auto seen = parseCatalogDate(drive.lastSeen)) return *seen;
    if (auto scan = parseCatalogDate(drive.lastScan)) return *scan;
    return Clock::distantPast();
}

bool isUUIDBacked(const CatalogDriveRecency& drive)
{
    return !isPathId(drive.id) && drive.uuid.has_value();
}

} // namespace

const std::set<std::string, std::less<>>& cameraRootNames()
{
    // Kept in lower case, because entries are lowered before they are looked up here.
    static const std::set<std::string, std::less<>> names = {"dcim", "m4root", "bdmv", "avchd", "gopro", "avf_info"};
    return names;
}

const std::set<std::string, std::less<>>& diskImageExtensions()
{
    static const std::set<std::string, std::less<>> extensions = {
        "dmg", "iso", "sparseimage", "sparsebundle", "cdr", "img", "toast"};
    return extensions;
}

std::string volumesRootPath()
{
    return Paths::resolveLinks(Paths::volumesRoot());
}

bool isUnderVolumesRoot(std::string_view path)
{
    // The slash keeps a sibling out: with the root "/media", "/media2/Card" does not start with
    // "/media/". A root of "/" already ends in one.
    std::string prefix = volumesRootPath();
    if (prefix != "/") {
        prefix += '/';
    }
    // The path must be longer than the prefix, so the root folder itself is not under the root.
    return path.size() > prefix.size() && path.starts_with(prefix);
}

bool isBlocklisted(std::string_view name)
{
    const NameForms forms(name);
    const auto& regexes = patterns();
    // An empty name is blocklisted. The name "data" has to match as a whole, so "Data 2" passes,
    // while "simulator" counts anywhere in the name. A device runtime needs a digit after its
    // system: "iOS 17" is caught, "iOS Backup" is not.
    return forms.trimmed.empty() || regexes.macintoshHD.search(forms.trimmed) || forms.lowered == "data"
        || regexes.appleVolume.search(forms.trimmed)
        || containsAny(forms.lowered, {"time machine", "timemachine", "simulator", "cryptex"})
        || regexes.deviceRuntime.search(forms.trimmed);
}

bool isCameraReelName(std::string_view name)
{
    const NameForms forms(name);
    return patterns().reelAlone.search(forms.trimmed) || patterns().reelWithMore.search(forms.trimmed);
}

bool isUntitledName(std::string_view name)
{
    const NameForms forms(name);
    // "Untitled" matches as a beginning, so "Untitled 2" counts, while the spellings of "no name"
    // must be the whole name.
    return forms.lowered.starts_with("untitled") || forms.lowered == "no name" || forms.lowered == "no_name"
        || forms.lowered == "noname";
}

bool isOriginCatalogName(std::string_view name)
{
    return isUntitledName(name) || isCameraReelName(name) || isRollLabel(NameForms(name));
}

bool isInstallerCatalogName(std::string_view name)
{
    const NameForms forms(name);
    if (forms.trimmed.empty()) {
        return false;
    }
    const std::string& lowered = forms.lowered;
    // The separator after "install" keeps a name such as "Installations" out, while "installer"
    // counts wherever it stands.
    return lowered.starts_with("install ") || lowered.starts_with("install-") || containsAny(lowered, {"installer"})
        || lowered.ends_with(".dmg") || lowered.ends_with(".iso") || patterns().installMacOS.search(lowered);
}

bool isVolumeUUIDName(std::string_view name)
{
    return patterns().uuid.search(Text::trim(name));
}

bool isServiceVolumeName(std::string_view name)
{
    const NameForms forms(name);
    if (forms.trimmed.empty()) {
        return false;
    }
    const std::string& lowered = forms.lowered;
    // The product name has to stand alone or be followed by a space or a hyphen; "orvodrops" is an
    // ordinary name.
    return lowered.starts_with("stavra drive") || lowered == "orvodrop" || lowered.starts_with("orvodrop ")
        || lowered.starts_with("orvodrop-");
}

bool isIgnoredCatalogName(std::string_view name)
{
    // Service volume names are not part of this test; role() checks for them separately.
    return isBlocklisted(name) || isOriginCatalogName(name) || isInstallerCatalogName(name) || isVolumeUUIDName(name);
}

bool isIgnoredCatalogDrive(std::string_view name, std::optional<std::string_view> mountPath)
{
    if (isIgnoredCatalogName(name)) {
        return true;
    }
    // A volume with an ordinary name is still ignored when the folder it is mounted on is named by
    // a UUID.
    return mountPath && isVolumeUUIDName(Paths::lastComponent(*mountPath));
}

std::optional<std::string> normalizedMountPath(std::optional<std::string_view> path)
{
    if (!path || path->empty()) {
        return std::nullopt;
    }
    return Paths::standardize(*path);
}

std::optional<Date> parseCatalogDate(std::optional<std::string_view> text)
{
    if (!text || text->empty()) {
        return std::nullopt;
    }
    return Iso8601::parse(*text);
}

bool isDiskImageRemount(std::string_view url)
{
    // Lowered first, since the extensions are kept in lower case: "Backup.DMG" has to match "dmg".
    const std::string path = Text::lowercased(URLText::path(url));
    const std::string name = Paths::lastComponent(path);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && diskImageExtensions().contains(name.substr(dot + 1))) {
        return true;
    }
    for (const auto& extension : diskImageExtensions()) {
        if (path.ends_with("." + extension)) {
            return true;
        }
    }
    return false;
}

bool isSameCatalogDrive(const CatalogDriveIdentity& a, const CatalogDriveIdentity& b)
{
    // The evidence is tried from strongest to weakest: id, UUID, kind of id, mount path and name.
    // A step either settles the question or leaves it to the next, so changing their order changes
    // results.
    if (a.id == b.id) {
        return true;
    }
    const auto uuidA = knownUUID(a.uuid);
    const auto uuidB = knownUUID(b.uuid);
    if (uuidA && uuidB) {
        // Drives that share a label also share a mount path and a name; only their UUIDs
        // tell them apart, so differing UUIDs settle it.
        return *uuidA == *uuidB;
    }
    // Reached when at least one UUID is unknown. Two ids that are not path ids and differ in more
    // than case mean two drives, even if both were mounted at the same place. A path id on either
    // side settles nothing yet.
    if (!isPathId(a.id) && !isPathId(b.id) && Text::lowercased(a.id) != Text::lowercased(b.id)) {
        return false;
    }
    const auto pathA = normalizedMountPath(a.path);
    const auto pathB = normalizedMountPath(b.path);
    if (pathA && pathB && *pathA == *pathB) {
        return true;
    }
    const std::string nameA = Text::trim(a.name);
    // Two nameless records do not match by their names, so an empty name ends the comparison.
    if (nameA.empty() || Text::compareCaseInsensitive(nameA, Text::trim(b.name)) != 0) {
        return false;
    }
    // A shared name is weak evidence and counts only if a path id is involved: "path:/media/Card"
    // named "Card" matches a record named "card" whose id is a UUID, as the first may have been
    // made before the UUID was known.
    return isPathId(a.id) || isPathId(b.id);
}

bool isNewerCatalogDrive(const CatalogDriveRecency& a, const CatalogDriveRecency& b)
{
    const Date dateA = recencyDate(a);
    const Date dateB = recencyDate(b);
    // Each step decides only when the records differ in it. The ids come last, so two records with
    // different ids never tie and sorting them gives a repeatable order.
    if (dateA != dateB) {
        return dateA > dateB;
    }
    const auto scanA = parseCatalogDate(a.lastScan);
    const auto scanB = parseCatalogDate(b.lastScan);
    if (scanA.has_value() != scanB.has_value()) {
        return scanA.has_value();
    }
    // Past the check above both scans are present or both are absent, so testing one is enough
    // before reading the two.
    if (scanA && *scanA != *scanB) {
        return *scanA > *scanB;
    }
    if (isUUIDBacked(a) != isUUIDBacked(b)) {
        return isUUIDBacked(a);
    }
    return a.id < b.id;
}

DriveCatalogRole role(const DriveVolume& volume, bool inspectLayout, const std::optional<std::string>& layoutRoot)
{
    const std::string path = volume.path();
    const std::string& name = volume.name;
    // These rules win over whatever the volume contains: a card with camera folders is still a
    // system volume if it is mounted outside the volumes root.
    if (path == "/" || isBlocklisted(name) || isServiceVolumeName(name) || isVolumeUUIDName(name)
        || isVolumeUUIDName(Paths::lastComponent(path)) || !isUnderVolumesRoot(path) || isInstallerCatalogName(name)
        || (volume.remountURL && isDiskImageRemount(*volume.remountURL))) {
        return DriveCatalogRole::system;
    }
    // Redirects only the search for camera files. The rules on name and mount path keep using the
    // volume's own path.
    const std::string& disk = layoutRoot ? *layoutRoot : path;
    if (inspectLayout) {
        if (!volume.isNetwork && isDiskImageVolume(volume.url)) {
            return DriveCatalogRole::system;
        }
        // The name is tested first, so a volume called "Untitled" is an origin without its folders
        // being listed.
        if (isOriginCatalogName(name) || hasCameraCardLayout(disk)) {
            return DriveCatalogRole::origin;
        }
    } else if (isOriginCatalogName(name)) {
        return DriveCatalogRole::origin;
    }
    // The marker file is looked for even without layout inspection, as it takes a single existence
    // test. With inspection, hasCameraCardLayout() has already found it missing by this point.
    return isRedMagazine(disk) ? DriveCatalogRole::origin : DriveCatalogRole::destination;
}

bool isDestination(const DriveVolume& volume, bool inspectLayout)
{
    return role(volume, inspectLayout) == DriveCatalogRole::destination;
}

bool shouldAutoScan(const DriveVolume& volume, DriveHelperAutoScan mode)
{
    // The mode is tested first, so nothing on the volume is inspected while automatic scanning is
    // off.
    return normalized(mode) != DriveHelperAutoScan::off && isDestination(volume, true);
}

bool appearsInSidebar(const DriveVolume& volume)
{
    return role(volume) != DriveCatalogRole::system;
}

bool isExternalMount(const DriveVolume& volume)
{
    return isUnderVolumesRoot(volume.path()) && !volume.isNetwork && !isBlocklisted(volume.name);
}

bool isDiskImageVolume(const std::string& url)
{
    const SystemPaths paths = SystemPaths::current();
    const auto table = MountTable::read(paths.mountInfo);
    // Links are resolved before the search, because the mount table lists real locations.
    const MountEntry* mount = MountTable::containing(table, Paths::resolveLinks(url));
    if (!mount) {
        return false;
    }
    const auto remount = MountTable::remountURL(*mount, paths.sysBlock);
    // A mount for which no remount address can be found counts as an ordinary drive.
    return remount && isDiskImageRemount(*remount);
}

bool isRedMagazine(const std::string& path)
{
    return Files::itemExists(Paths::join(path, redMagazineMarker));
}

bool hasCameraCardLayout(const std::string& path)
{
    if (isRedMagazine(path)) {
        return true;
    }
    const auto isSonyName = [](const std::string& lowered) {
        return lowered == "m4root" || lowered == "avf_info" || lowered.starts_with("sonycard.ind");
    };
    const auto entries = listVisibleEntries(path);
    if (!entries) {
        return false;
    }
    // A folder named "private" proves nothing by itself. It is only remembered, and its contents
    // are examined if no other entry at the top has settled the answer.
    bool sawPrivate = false;
    for (const auto& entry : *entries) {
        const std::string lowered = Text::lowercased(entry.name);
        if (cameraRootNames().contains(lowered) || lowered.starts_with("sonycard.ind")) {
            return true;
        }
        sawPrivate = sawPrivate || lowered == "private";
    }
    if (!sawPrivate) {
        return false;
    }
    const auto privateEntries = listVisibleEntries(Paths::join(path, "PRIVATE"));
    if (!privateEntries) {
        return false;
    }
    // The range of names is narrower at this level: "M4ROOT" inside the folder marks a card, but
    // "DCIM", which would do so at the top, does not.
    for (const auto& entry : *privateEntries) {
        if (isSonyName(Text::lowercased(entry.name))) {
            return true;
        }
    }
    return false;
}

int cameraScore(const DriveVolume& volume)
{
    const std::string path = volume.path();
    // Volumes that cannot be a local card score zero before the marker or the name is considered.
    if (!isUnderVolumesRoot(path) || volume.isNetwork || isBlocklisted(volume.name)) {
        return 0;
    }
    if (isRedMagazine(path)) {
        // The marker gives a fixed score, and the name adds nothing to it.
        return 100;
    }
    const NameForms forms(volume.name);
    const auto& regexes = patterns();
    const std::array<std::pair<bool, int>, 7> indicators = {{
        {isUntitledName(forms.trimmed), 85},
        {isCameraReelName(forms.trimmed), 72},
        {isRollLabel(forms), 62},
        {regexes.cameraMaker.search(forms.lowered), 58},
        {regexes.cameraModel.search(forms.lowered), 50},
        {regexes.cinemaCamera.search(forms.lowered), 48},
        {regexes.actionCamera.search(forms.lowered), 45},
    }};
    // The weights add up and are not capped: "Canon EOS" gets 58 for the maker and 50 for the
    // model, 108 in all, more than the marker file gives.
    int score = 0;
    for (const auto& [holds, weight] : indicators) {
        score += holds ? weight : 0;
    }
    return score;
}

bool isCameraLike(const DriveVolume& volume)
{
    // The smallest weight is 45, so any single indicator is enough to pass and only a score of
    // zero fails.
    return cameraScore(volume) > 21;
}

DriveId driveId(const DriveVolume& volume)
{
    if (!volume.isNetwork) {
        if (const auto uuid = DiskIdentity::volumeUUID(volume.url)) {
            // Lowered so that the same drive gets the same id however its UUID is spelled. The
            // value serves as both the id and the UUID of the result.
            const std::string lowered = Text::lowercased(*uuid);
            return {lowered, lowered};
        }
    }
    // Used for network volumes and for local ones without a UUID. The UUID stays empty, so
    // isSameCatalogDrive() has to fall back on the id, the mount path and the name.
    return {DiskIdentity::pathId(volume.url), std::nullopt};
}

} // namespace DriveRecognition
