// The socket descriptors this process holds right now, from /proc/self/fd: what a test
// counts to see whether a server let go of its connections, or checks for flags.
#pragma once

#include <set>

std::set<int> socketDescriptors();
