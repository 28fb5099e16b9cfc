// Empties a camera card or drive for reuse without reformatting it: every file goes,
// the visible top-level folders stay (emptied) and the camera's own system entries are
// left alone. It makes no safety decision of its own: callers decide whether the card
// may be emptied at all.
#pragma once

#include "CatalogCore/DriveFormatExecuteResult.h"
#include "CatalogCore/FolderFlatten.h"

#include <set>
#include <string>
#include <string_view>

namespace DriveFormatPlanner {

// Entries the camera keeps for itself, compared with the lowercased name:
// "sonycard.ind", "sonycard.ind.bak", "avf_info".
const std::set<std::string, std::less<>>& cameraSystemNames();
bool isCameraSystemName(std::string_view name);

inline constexpr size_t defaultLimit = 100000;

// The files emptying the card would delete, as FolderFlatten::listFiles lists them
// (sorted, or in walk order when cut short by the limit) without the camera system
// files. Only a file's own name counts: the files inside an "AVF_INFO" folder are listed.
FolderFlatten::Result listDeletableFiles(const std::string& root, size_t limit = defaultLimit);

// Removes everything under root but its main folders (emptied), hidden entries, system
// folders and camera system entries. A root entry that is a file, a link, a clip
// package (".rdc", ".braw", ".app") or unreadable goes whole; every other folder stays
// and loses its children (camera system entries among them stay). Locked and read-only
// items are unlocked first. Links are removed themselves: nothing outside the card is
// ever changed or removed through one. Never stops at a failed item; only a root that
// cannot be listed ends the call at once, with that one failure.
DriveFormatExecuteResult emptyVolumePreservingMainFolders(const std::string& root);

} // namespace DriveFormatPlanner
