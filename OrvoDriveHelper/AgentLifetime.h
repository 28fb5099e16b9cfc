// What the drive agent's background threads share with it: whether the agent is going
// away, and the one bulk import of the catalog that may run at a time (a scan or a
// landed-file walk; imports never overlap).
#pragma once

#include <atomic>
#include <mutex>

struct AgentLifetime {
    std::atomic<bool> gone{false};
    std::mutex imports;
};
