/*
 * Turns DER bytes into a shared, immutable certificate through OpenSSL.
 */
#include "Platform/Network/TlsCertificate.h"

#include "Platform/Network/NetworkInternals.h"

std::optional<TlsCertificate> TlsCertificate::fromDer(std::string_view der)
{
    auto next = reinterpret_cast<const unsigned char*>(der.data());
    X509Pointer certificate(d2i_X509(nullptr, &next, static_cast<long>(der.size())));
    // d2i_X509 moves next past what it parsed, so bytes left over after the certificate fail this
    // test.
    if (!certificate || next != reinterpret_cast<const unsigned char*>(der.data() + der.size()))
        return std::nullopt;
    return TlsCertificate(std::make_shared<const Data>(Data{std::move(certificate)}));
}
