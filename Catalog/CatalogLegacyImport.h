// The one-time import of the older JSON form of the catalog: drives.json and one
// catalog-<legacy id>.json per drive in the catalog folder. The files are only read,
// member by member, so a catalog of millions of files never sits in memory whole.
#pragma once

#include <string>
#include <string_view>

class CatalogDatabase;

namespace CatalogLegacyImport {

// The meta flag that records the import as done for this catalog file.
inline constexpr std::string_view importedFlag = "json_migrated";

// Imports whatever the legacy files hold as one bulk import, rebuilds the full-text
// table and sets the flag, also when there was nothing to import. Runs on the writer
// queue; other writes wait until it is done.
void importUnlocked(CatalogDatabase& catalog, const std::string& catalogFolder);

} // namespace CatalogLegacyImport
