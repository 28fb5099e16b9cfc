// The drive agent's journal of walks still to make: by drive id, the folders that
// changed on the drive and are not walked yet, relative to the drive's root. It lives in
// the support folder, so that what the agent noticed survives a stop, a crash and an
// eject: the agent writes a change here before its quiet period starts, takes it out
// once walked, and walks what it finds here at its next start or when the drive is back.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

namespace PendingWalks {

// Changed folders of one drive, none inside another; "" stands for the whole drive.
using Folders = std::set<std::string>;
// By drive id.
using ByDrive = std::map<std::string, Folders>;

// More changed folders than this on one drive are kept as a walk of the whole drive, so
// that the journal stays small.
inline constexpr size_t folderLimit = 1000;

// <support root>/drive-helper-pending-walks.json
std::string url();

// What the journal holds; empty when there is none, nothing when one is there but
// cannot be read (too large, or not what save() writes). Folders that are no relative
// path on a drive are left out.
std::optional<ByDrive> load();

// Replaces the journal by these walks, or removes it when none is left. Walks too many
// or too long for what load() reads are kept coarser: the deepest folders stand for
// the folders above them, down to whole drives. False when that failed (errno says
// why; EFBIG when even whole drives do not fit); the journal on disk is then the old
// one, whole.
bool save(const ByDrive& walks);

// Adds a folder (relative to the drive's root) to the set. A folder whose name the
// catalog cannot hold stands for the nearest folder above it that it can. False when a
// folder of the set already covers it.
bool add(Folders& folders, const std::string& folder);
// Adds each of them; false when none was new.
bool add(Folders& folders, const Folders& more);

} // namespace PendingWalks
