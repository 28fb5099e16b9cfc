// The rules that tell what a volume or a catalog drive record is: names that belong to
// the system, installers, camera cards or the product's service volumes; whether two
// drive records are one drive and which is newer; the role a mounted volume plays; and
// the id the catalog files a drive under. Free of state and safe on any thread.
#pragma once

#include "CatalogCore/DriveCatalogRole.h"
#include "CatalogCore/DriveHelperAutoScan.h"
#include "CatalogCore/DriveVolume.h"
#include "Platform/Process/Clock.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace DriveRecognition {

// Top-level folder names of camera cards, lower case.
const std::set<std::string, std::less<>>& cameraRootNames();
// Path extensions of disk image files, lower case.
const std::set<std::string, std::less<>>& diskImageExtensions();

// The folder removable drives are mounted in, with links resolved.
std::string volumesRootPath();
// True when the path lies below volumesRootPath().
bool isUnderVolumesRoot(std::string_view path);

// Name predicates. Each trims white space and line ends itself and compares in lower case.
bool isBlocklisted(std::string_view name);
bool isCameraReelName(std::string_view name);
bool isUntitledName(std::string_view name);
bool isOriginCatalogName(std::string_view name);
bool isInstallerCatalogName(std::string_view name);
bool isVolumeUUIDName(std::string_view name);
bool isServiceVolumeName(std::string_view name);
bool isIgnoredCatalogName(std::string_view name);
// An ignored name, or a mount folder named by a bare UUID. A service volume name alone
// does not make a drive ignored.
bool isIgnoredCatalogDrive(std::string_view name, std::optional<std::string_view> mountPath);

// The standardized path; nothing for absent or empty text.
std::optional<std::string> normalizedMountPath(std::optional<std::string_view> path);
// ISO-8601 internet date-time with or without fractional seconds; nothing otherwise.
std::optional<Date> parseCatalogDate(std::optional<std::string_view> text);
// True when a remount URL (or image path) names a disk image file.
bool isDiskImageRemount(std::string_view url);

// What the same-drive rule compares of a catalog drive row.
struct CatalogDriveIdentity {
    std::string_view id;
    std::string_view name;
    std::optional<std::string_view> uuid{};
    std::optional<std::string_view> path{};
};
// True when the two rows describe one drive: equal ids or equal UUIDs; never when
// their UUIDs, or their UUID-form ids, differ; else equal mount paths; else equal names
// when at least one of them was recorded without a UUID ("path:" id).
bool isSameCatalogDrive(const CatalogDriveIdentity& a, const CatalogDriveIdentity& b);

// What the newer-drive rule compares of a catalog drive row.
struct CatalogDriveRecency {
    std::optional<std::string_view> lastSeen{};
    std::optional<std::string_view> lastScan{};
    std::string_view id;
    std::optional<std::string_view> uuid{};
};
// True when row a is to be kept over row b: the later last-seen (else last-scan) date,
// then the later scan, then the UUID-backed row, then the smaller id. A strict order:
// usable as a sort predicate that puts the newest first.
bool isNewerCatalogDrive(const CatalogDriveRecency& a, const CatalogDriveRecency& b);

// The role of a mounted volume. Without inspectLayout only the RED magazine marker is
// looked for on the disk; with it also the remount source and the top-level folders.
// The disk is looked at through layoutRoot when given (the mount's root held open),
// else through the volume's path.
DriveCatalogRole role(const DriveVolume& volume, bool inspectLayout = false,
                      const std::optional<std::string>& layoutRoot = std::nullopt);
bool isDestination(const DriveVolume& volume, bool inspectLayout = false);
// Whether the drive agent scans the volume on its own: never when the mode is off; in
// every other mode (the older camera and external too) when it is a destination with
// its layout inspected.
bool shouldAutoScan(const DriveVolume& volume, DriveHelperAutoScan mode);
// Origin or destination without inspecting the layout.
bool appearsInSidebar(const DriveVolume& volume);
// A local volume below the volumes root whose name is not blocklisted.
bool isExternalMount(const DriveVolume& volume);

// The volume holding the path is mounted from a disk image file.
bool isDiskImageVolume(const std::string& url);
// A RED camera magazine: "digital_magazine.bin" directly in the folder.
bool isRedMagazine(const std::string& path);
// A RED magazine, or camera folders (DCIM, M4ROOT, PRIVATE/M4ROOT ...) at the top.
bool hasCameraCardLayout(const std::string& path);

// Camera-card evidence in a volume's name: 0 off the volumes root, for network volumes
// and blocklisted names; 100 for a RED magazine; else the weights of the indicators.
int cameraScore(const DriveVolume& volume);
// cameraScore() above 21.
bool isCameraLike(const DriveVolume& volume);

struct DriveId {
    std::string id;                  // the lower-case volume UUID, or "path:" + path
    std::optional<std::string> uuid; // the lower-case volume UUID when there is one
};
// Network volumes always get the "path:" form, whatever UUID they report.
DriveId driveId(const DriveVolume& volume);

} // namespace DriveRecognition
