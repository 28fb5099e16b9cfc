// A TCP port on 127.0.0.1 that nobody listens on right now, for a server a test starts
// a moment later.
#pragma once

// Throws std::runtime_error when the system gives none.
int freeLoopbackPort();
