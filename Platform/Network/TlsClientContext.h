// The TLS set-up of outbound connections: the client identity presented to servers and
// the certificates a server must chain to. Only those anchors are trusted (the system's
// roots are not), an anchor may be an intermediate or the server's own certificate,
// TLS 1.2 is the oldest version spoken and no application protocol is offered. Made
// once and shared by every connection that uses it; immutable afterwards.
#pragma once

#include "Platform/Network/TlsCertificate.h"
#include "Platform/Network/TlsIdentity.h"

#include <memory>
#include <vector>

class TlsClientContext {
public:
    // Null when the identity cannot be installed.
    static std::shared_ptr<const TlsClientContext> make(const TlsIdentity& identity,
                                                        const std::vector<TlsCertificate>& anchors);
    ~TlsClientContext();
    TlsClientContext(const TlsClientContext&) = delete;
    TlsClientContext& operator=(const TlsClientContext&) = delete;

    struct Data;
    Data& data() const { return *data_; }

private:
    explicit TlsClientContext(std::unique_ptr<Data> data);
    std::unique_ptr<Data> data_;
};
