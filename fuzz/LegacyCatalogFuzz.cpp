// The import of the older JSON catalog, as a catalog's first open runs it: the input up
// to its first NUL is drives.json, the rest catalog-d.json, the files of the drive whose
// legacy id is "d". Each input gets a catalog folder of its own.

#include "Catalog/CatalogDatabase.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzSandbox.h"

#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string folder = FuzzSandbox::home() + "/catalog";
    std::filesystem::remove_all(folder);
    const auto [drives, files] = FuzzInput::splitAt(FuzzInput::text(data, size), '\0');
    FuzzSandbox::store(folder + "/drives.json", drives);
    FuzzSandbox::store(folder + "/catalog-d.json", files);
    CatalogDatabase catalog(folder);
    catalog.onWrite([] {}); // the import queued by the open has run
    return 0;
}
