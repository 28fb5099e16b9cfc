// A file descriptor owned by one scope: closed on every path out of it.
#pragma once

#include <unistd.h>

struct Descriptor {
    int fd = -1;

    Descriptor() = default;
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0) close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};
