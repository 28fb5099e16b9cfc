// Puts the test process, for the rest of its life, in a mount namespace of its own, so
// the file systems a test mounts are seen by no other process. Needs root.
#pragma once

#include <optional>
#include <string>

// Nothing once inside, else why the process cannot enter one (a reason to skip).
std::optional<std::string> enterPrivateMountNamespace();
