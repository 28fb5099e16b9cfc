// This process's limit on open descriptors, set for one test and put back afterwards:
// lowered, so that the next descriptor fails with EMFILE, or raised, so that a flood
// cannot reach it. The address and undefined-behaviour sanitizers need free
// descriptors of their own (UBSan's type check opens a pipe), so a sanitized build
// must never sit at the limit.
#pragma once

#include <sys/resource.h>

class DescriptorLimit {
public:
    // Whether this program was built with the sanitizers.
    static bool sanitized();

    // Sets the soft limit (at most the hard one). Throws std::system_error on failure.
    explicit DescriptorLimit(rlim_t soft);
    // Every new descriptor fails with EMFILE; the open ones stay usable.
    static DescriptorLimit exhausted();
    ~DescriptorLimit();
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit saved_{};
};
