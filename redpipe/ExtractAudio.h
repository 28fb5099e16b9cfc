// "--extract-audio": the clip's audio as a 24-bit little-endian PCM WAV file.
#pragma once

#include "CliArgs.h"

namespace redpipecore {

// 0 written; 4 the clip has no audio (no file made); 1 anything else, including a
// decode that stopped part-way: a file that was at the output path stays as it was; at
// a path where none was, the file holds, with a correct header, the audio decoded until
// the stop.
int RunExtractAudio(const CliArgs& args);

} // namespace redpipecore
