#include "bench/BusyMachine.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

// stress-ng reaches its workers within a moment; the figures taken before they all run
// would be those of a quiet machine.
constexpr auto warmUp = std::chrono::seconds(2);

} // namespace

bool BusyMachine::available()
{
    return Subprocess::run({"stress-ng", "--version"}).exitStatus == 0;
}

BusyMachine::BusyMachine()
    : stress_(std::make_unique<Subprocess>(std::vector<std::string>{
          "stress-ng", "--cpu", std::to_string(std::thread::hardware_concurrency()), "--quiet"}))
{
    std::this_thread::sleep_for(warmUp);
}

BusyMachine::~BusyMachine()
{
    // SIGINT lets stress-ng stop its workers itself; the destructor of the child then
    // reaps it.
    kill(stress_->pid(), SIGINT);
    stress_->finish();
}

double BusyMachine::loadAverage()
{
    double load = 0;
    return getloadavg(&load, 1) == 1 ? load : 0;
}
