// The look a clip is developed with, shared by the CPU and Metal paths: the clip's own
// look (RMD sidecar, 3D LUT, CDL) or, with "--no-look", its settings as recorded
// without LUT and CDL; and the one line that reports it on standard error.
#pragma once

#include "R3DSDK.h"

namespace redpipecore {

// Look on: the clip's default settings, with its 3D LUT switched on when it has one and
// the CDL switched on when any CDL value is not identity. Look off: the settings as
// recorded with LUT and CDL off. Then bounded and reported under `pathName`.
void PrepareIps(const R3DSDK::Clip& clip, bool look, R3DSDK::ImageProcessingSettings& settings, const char* pathName);

void LogLookSummary(const R3DSDK::Clip& clip, const R3DSDK::ImageProcessingSettings& settings, bool rmdPresent,
                    const char* pathName);

} // namespace redpipecore
