// Holds off idle sleep of the machine while the object lives: a systemd-logind "idle"
// inhibitor lock taken on the system bus, held by keeping the descriptor it returns.
#pragma once

#include <string>

class IdleInhibitor {
public:
    // Takes the lock for the given reason. Without logind (or a system bus) nothing is
    // held; the failure is logged once per process under the category.
    IdleInhibitor(const std::string& who, const std::string& why, const std::string& logCategory);
    ~IdleInhibitor();
    IdleInhibitor(const IdleInhibitor&) = delete;
    IdleInhibitor& operator=(const IdleInhibitor&) = delete;

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};
