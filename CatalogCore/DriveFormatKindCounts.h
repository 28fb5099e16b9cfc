// How many files of each kind a card holds, summarising a listing of its deletable files.
#pragma once

#include "CatalogCore/FlattenFileKind.h"

#include <cstdint>

struct DriveFormatKindCounts {
    int64_t video = 0; // proxies included
    int64_t stills = 0;
    int64_t audio = 0;
    int64_t other = 0;

    int64_t mediaTotal() const { return video + stills + audio; }
    int64_t total() const { return mediaTotal() + other; }

    // Counts one more file of the kind.
    void add(FlattenFileKind kind);

    bool operator==(const DriveFormatKindCounts&) const = default;
};
