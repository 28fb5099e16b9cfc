// The import of the older JSON catalog: the input up to its first NUL is drives.json,
// the rest catalog-d.json, the files of the drive whose legacy id is "d". Each input is
// imported into one catalog kept for the whole run, as a catalog's open would.

#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogLegacyImport.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzSandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string legacyFolder = FuzzSandbox::home() + "/legacy";
    static auto* catalog = new CatalogDatabase(FuzzSandbox::home() + "/catalog"); // lives until exit
    const auto [drives, files] = FuzzInput::splitAt(FuzzInput::text(data, size), '\0');
    FuzzSandbox::store(legacyFolder + "/drives.json", drives);
    FuzzSandbox::store(legacyFolder + "/catalog-d.json", files);
    catalog->onWrite([&] { CatalogLegacyImport::importUnlocked(*catalog, legacyFolder); });
    return 0;
}
