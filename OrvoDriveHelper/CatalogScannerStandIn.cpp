// TEMPORARY stand-in for Catalog/CatalogScanner.cpp so the agent links and its
// end-to-end test runs until the real scanner is merged: a plain walk that records
// every item in one bulk import. Delete this file and its line in CMakeLists.txt then.
#include "Catalog/CatalogScanner.h"

#include "Catalog/CatalogWrites.h"
#include "Platform/DirectoryWalker.h"

namespace CatalogScanner {

ScanOutcome scanVolume(CatalogDatabase& catalog, std::string_view driveId, const std::string& root,
    const ProgressHandler& onProgress, const PauseHandler&, const CancelHandler& isCancelled)
{
    DirectoryWalker walker(root);
    if (!walker.isOpen()) {
        return ScanOutcome::unreadable;
    }
    CatalogWrites::beginBulkImport(catalog);
    int64_t count = 0;
    while (const WalkItem* item = walker.next()) {
        if (isCancelled && isCancelled()) {
            break;
        }
        const bool isDir = item->kind == ItemKind::directory;
        if (!isDir && item->kind != ItemKind::regularFile) {
            continue;
        }
        const size_t slash = item->relativePath.rfind('/');
        CatalogWrites::insertFile(catalog, driveId, item->relativePath, item->name,
            slash == std::string::npos ? std::string() : item->relativePath.substr(0, slash),
            isDir ? std::nullopt : std::optional<int64_t>(item->size), isDir, Clock::secondsSince1970(item->modified),
            std::nullopt, true);
        ++count;
    }
    CatalogWrites::endBulkImport(catalog, std::string(driveId));
    CatalogWrites::markDriveScanned(catalog, driveId);
    if (onProgress) {
        ScanProgress progress;
        progress.count = count;
        onProgress(progress);
    }
    return ScanOutcome::scanned;
}

bool isExcludedName(std::string_view name)
{
    return name == ".DS_Store";
}

} // namespace CatalogScanner
