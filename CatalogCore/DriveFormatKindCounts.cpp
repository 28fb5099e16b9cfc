/*
 * Adds one file per call to one of four counters, with proxies sharing the video counter.
 */
#include "CatalogCore/DriveFormatKindCounts.h"

void DriveFormatKindCounts::add(FlattenFileKind kind)
{
    switch (kind) {
    case FlattenFileKind::video:
    case FlattenFileKind::proxies: ++video; break;
    case FlattenFileKind::audio: ++audio; break;
    case FlattenFileKind::stills: ++stills; break;
    case FlattenFileKind::other: ++other; break;
    }
}
