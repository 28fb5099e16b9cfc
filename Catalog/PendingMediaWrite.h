// Media facts reported for one file and not yet written to the catalog.
#pragma once

#include "Catalog/FileMediaRow.h"

#include <string>

struct PendingMediaWrite {
    std::string driveId;
    std::string relativePath;
    FileMediaRow media;
};
