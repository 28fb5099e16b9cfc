// A real exFAT file system (exfat-fuse over a loop device) mounted for one test, inside a
// private mount namespace that no other process sees. It needs root, /dev/fuse and loop
// devices; skipReason() says why a test cannot have one. The test process enters the
// namespace for good, so each test that uses it runs in a process of its own.
#pragma once

#include "TestSupport/TemporaryDirectory.h"

#include <optional>
#include <string>

class ExfatMount {
public:
    static std::optional<std::string> skipReason();

    // Makes a small exFAT image and mounts it at the folder (created when missing).
    explicit ExfatMount(const std::string& mountPoint);
    ~ExfatMount();
    ExfatMount(const ExfatMount&) = delete;
    ExfatMount& operator=(const ExfatMount&) = delete;

    // Empty when mounted, else what failed.
    const std::string& error() const { return error_; }

private:
    TemporaryDirectory image_;
    std::string mountPoint_;
    std::string loopDevice_;
    std::string error_;
};
