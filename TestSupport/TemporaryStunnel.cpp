/*
 * Writes a configuration file, starts stunnel on it and holds the constructor back until every
 * given port accepts a connection. The log goes to a file beside the configuration, and a failed
 * start puts its contents into the exception.
 */
#include "TestSupport/TemporaryStunnel.h"

#include "Platform/Files/Files.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

const char* const program = "/usr/bin/stunnel4";

// Makes one connection and closes it at once. To stunnel a successful probe is a real client of
// the service.
bool accepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    return connected;
}

} // namespace

bool TemporaryStunnel::available() { return access(program, X_OK) == 0; }

TemporaryStunnel::TemporaryStunnel(const std::string& services, const std::vector<int>& ports)
{
    // Staying in the foreground keeps the child's pid that of stunnel itself, which the destructor
    // signals. The empty pid setting means no pid file. Global options must precede the first
    // section, so the services come last.
    const std::string configuration = "foreground = quiet\npid =\ndebug = 5\noutput = " + (folder_ / "stunnel.log")
        + "\n" + services;
    if (!Files::atomicReplace(folder_ / "stunnel.conf", configuration))
        throw std::runtime_error("cannot write stunnel.conf");
    process_ = std::make_unique<Subprocess>(std::vector<std::string>{program, folder_ / "stunnel.conf"});
    // One deadline of 30 seconds covers all ports together, not each in turn.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int port : ports) {
        while (!accepts(port)) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("stunnel did not start: " + log());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

TemporaryStunnel::~TemporaryStunnel()
{
    // Sent before the members are destroyed: process_ goes next, then folder_ with the
    // configuration and log.
    kill(process_->pid(), SIGTERM);
}

std::string TemporaryStunnel::log() const
{
    std::string contents;
    Files::readAll(folder_ / "stunnel.log", contents);
    return contents;
}
