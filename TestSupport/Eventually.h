// Waiting in tests for what another process or thread does in its own time.
#pragma once

#include <chrono>
#include <functional>

// Asks the condition every `interval` until it holds or the timeout passes: its last
// answer. A short interval suits a condition that holds only for a moment.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds(200));
