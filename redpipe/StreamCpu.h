// The CPU path: decodes a range of frames one at a time on the calling thread, converts
// each into the chosen layout and writes it whole to standard output, a black frame in
// place of each frame that fails, so that the consumer can count frames by size.
#pragma once

#include "CliArgs.h"

namespace redpipecore {

// 0 streamed, 1 the clip does not open or has no frames, 2 a buffer could not be
// allocated, 3 no frame decoded well, 74 standard output refused a frame. A consumer that
// closes the pipe early ends the run with the code of the frames decoded until then.
int RunStreamCpu(const CliArgs& args);

} // namespace redpipecore
