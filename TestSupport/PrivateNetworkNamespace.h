// Puts the calling thread, and every process and thread it starts from then on, in a
// network namespace of its own with only its loopback, up: 127.0.0.1:5432 and every
// other port there are the test's alone. Needs root.
#pragma once

#include <optional>
#include <string>

// Nothing once inside a fresh namespace, else why the thread cannot enter one (a
// reason to skip).
std::optional<std::string> enterPrivateNetworkNamespace();
