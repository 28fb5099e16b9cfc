// A plain listening socket on a free port of 127.0.0.1, and connections to loopback
// ports: the simplest peers of network tests. A listener completes incoming
// connections in the kernel even before accept(), so a test can hold them open by
// never accepting them.
#pragma once

class LoopbackListener {
public:
    // Throws std::runtime_error when no port can be bound.
    LoopbackListener();
    // Binds the given port; fails(), as another program holding the port would not.
    explicit LoopbackListener(int port);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return port_; }
    int fd() const { return fd_; }
    // The next connection, waiting for it; -1 on failure.
    int acceptOne() const;
    // Closes the port now.
    void close();

    // A connected socket to 127.0.0.1:port, or -1.
    static int connectTo(int port);

private:
    int port_ = 0;
    int fd_ = -1;
};
