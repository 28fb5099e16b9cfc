// The descriptors a process holds right now, from /proc/<pid>/fd: what a test checks to
// see that a launched program inherited nothing, or that a server let go of its
// connections.
#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <string>

// Each descriptor of the process with what it refers to ("pipe:[123]", a path); a
// descriptor closed while it is read refers to "".
std::map<int, std::string> openDescriptors(pid_t pid);

// The socket descriptors of this process.
std::set<int> socketDescriptors();
