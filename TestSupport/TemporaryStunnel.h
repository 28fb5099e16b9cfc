// stunnel4 for one test or benchmark, run in the foreground with the service sections
// given, logging into its own temporary folder. Stopped with the object.
#pragma once

#include "Platform/Process/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <memory>
#include <string>
#include <vector>

class TemporaryStunnel {
public:
    // Whether stunnel4 is installed.
    static bool available();

    // Starts stunnel with the services (its "[name]" sections; the global options are
    // set here) and waits until each of the ports accepts connections on 127.0.0.1.
    // Throws std::runtime_error when it does not come up within 10 s.
    TemporaryStunnel(const std::string& services, const std::vector<int>& ports);
    ~TemporaryStunnel();
    TemporaryStunnel(const TemporaryStunnel&) = delete;
    TemporaryStunnel& operator=(const TemporaryStunnel&) = delete;

    std::string log() const;

private:
    TemporaryDirectory folder_;
    std::unique_ptr<Subprocess> process_;
};
