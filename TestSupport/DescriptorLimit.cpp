/*
 * Lowers or raises the soft limit on open descriptors and restores the saved limits on
 * destruction. Only the soft value changes, so putting it back needs no privilege.
 */
#include "TestSupport/DescriptorLimit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

bool DescriptorLimit::sanitized()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

DescriptorLimit::DescriptorLimit(rlim_t soft)
{
    if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::system_error(errno, std::generic_category(), "getrlimit");
    rlimit wanted = saved_;
    wanted.rlim_cur = std::min(soft, saved_.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &wanted) != 0) throw std::system_error(errno, std::generic_category(), "setrlimit");
}

// With 0 to 6 open, the probe gets 7; a soft limit of 7 allows numbers up to 6, all taken. Closing
// one of those lets one new descriptor through again.
DescriptorLimit DescriptorLimit::exhausted()
{
    // The lowest free number: below it every descriptor is taken.
    const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowest < 0) throw std::system_error(errno, std::generic_category(), "open /dev/null");
    close(lowest);
    return DescriptorLimit(static_cast<rlim_t>(lowest));
}

DescriptorLimit::~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
