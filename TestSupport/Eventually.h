// Waiting in tests for what another process or thread does in its own time.
#pragma once

#include <chrono>
#include <functional>

// Asks the condition every 200 ms until it holds or the timeout passes: its last answer.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds timeout);
