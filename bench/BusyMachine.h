// Every core kept busy by stress-ng for as long as it lives, so a benchmark can measure
// the same figures, ours and the anchor's, on a loaded machine in the same run.
#pragma once

#include "Platform/Process/Subprocess.h"

#include <memory>

class BusyMachine {
public:
    // True when stress-ng can be started; without it the loaded figures are left out.
    static bool available();

    // Starts one CPU worker per core and waits until they run.
    BusyMachine();
    // Stops the workers and waits for them.
    ~BusyMachine();
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;

    // The one-minute load average as the kernel reports it now.
    static double loadAverage();

private:
    std::unique_ptr<Subprocess> stress_;
};
