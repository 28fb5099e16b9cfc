// One X.509 certificate, read from its DER bytes; what a TLS client trusts as an anchor.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

class TlsCertificate {
public:
    // Nothing unless the bytes are exactly one DER certificate.
    static std::optional<TlsCertificate> fromDer(std::string_view der);

    struct Data;
    const Data& data() const { return *data_; }

private:
    explicit TlsCertificate(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
    std::shared_ptr<const Data> data_;
};
