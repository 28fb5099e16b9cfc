// The import of the older JSON catalog: the input up to its first NUL is drives.json,
// the rest catalog-d.json, the files of the drive whose legacy id is "d". Each input is
// imported into one catalog kept for the whole run, as a catalog's open would.

#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogLegacyImport.h"
#include "fuzz/FuzzSandbox.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string legacyFolder = FuzzSandbox::home() + "/legacy";
    static auto* catalog = new CatalogDatabase(FuzzSandbox::home() + "/catalog"); // lives until exit
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = std::min(input.find('\0'), input.size());
    FuzzSandbox::store(legacyFolder + "/drives.json", input.substr(0, nul));
    FuzzSandbox::store(legacyFolder + "/catalog-d.json", input.substr(std::min(nul + 1, input.size())));
    catalog->onWrite([&] { CatalogLegacyImport::importUnlocked(*catalog, legacyFolder); });
    return 0;
}
