#include "Platform/Process/IdleInhibitor.h"

#include "Platform/Process/Log.h"

#include <atomic>
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

IdleInhibitor::IdleInhibitor(const std::string& who, const std::string& why, const std::string& logCategory)
{
    sd_bus* bus = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int result = sd_bus_open_system(&bus);
    if (result >= 0) {
        result = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                    "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "idle",
                                    who.c_str(), why.c_str(), "block");
    }
    int fd = -1;
    if (result >= 0 && sd_bus_message_read(reply, "h", &fd) >= 0) {
        // The descriptor belongs to the reply: keep a copy of our own.
        fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
    if (fd_ < 0) {
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true)) {
            Log::info(logCategory, std::string("idle sleep cannot be held off: ")
                                       + (error.message ? error.message : "no login manager on the system bus"));
        }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
}

IdleInhibitor::~IdleInhibitor()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}
