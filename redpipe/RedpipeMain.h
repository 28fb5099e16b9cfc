// redpipe's program: parse the command line, start the SDK from the library folder, run
// one job (audio, the argument line, or streaming on the GPU or CPU path), finish the
// SDK and give the exit code.
//
// Exit codes: 0 success; 1 the clip cannot be opened, has no video frames, or audio
// extraction failed; 2 a frame buffer could not be allocated; 3 streaming ran but no
// frame decoded well; 4 the clip has no audio; 64 usage error; 70 the SDK could not
// start; 74 standard output refused a frame for a reason other than a consumer that
// closed the pipe (a full disk, a closed descriptor); 75 the GPU path was forced and
// cannot be used.
#pragma once

namespace redpipecore {

int RedpipeMain(int argc, char** argv);

} // namespace redpipecore
