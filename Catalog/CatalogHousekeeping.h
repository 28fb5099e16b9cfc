// Drive housekeeping: deletes drive rows that never belonged in the catalog (system
// volumes, camera cards, installers, bare-UUID names) and folds rows that describe one
// drive under several ids into the newest of them. It runs at every open of the catalog
// and on request; the drive rules themselves are DriveRecognition's.
#pragma once

#include <string_view>

class CatalogDatabase;

namespace CatalogHousekeeping {

// Once per process, after waiting for the user to be idle (off the main thread): purge,
// then collapse.
void housekeepOnce(CatalogDatabase& catalog);

// On demand, on the writer queue; each returns the number of drive rows it removed.
int purgeOriginDrives(CatalogDatabase& catalog);
int collapseDuplicateDrives(CatalogDatabase& catalog);

// For code already on the writer queue (the open, the legacy import).
int purgeIgnoredDrivesUnlocked(CatalogDatabase& catalog);
int collapseDuplicateDrivesUnlocked(CatalogDatabase& catalog);
// Copies the source drive's files and media facts to the target where the target lacks
// them and rebuilds the target's full-text rows; the source's rows stay. False when a
// statement failed.
bool mergeDriveUnlocked(CatalogDatabase& catalog, std::string_view from, std::string_view into);

} // namespace CatalogHousekeeping
