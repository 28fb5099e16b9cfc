// Certificates for the TLS tests, made with the openssl command in a temporary folder:
// a CA; a server certificate from it for "localhost" and 127.0.0.1 ("server") and one
// for another host only ("elsewhere"); a client certificate from it ("client"); and a
// second CA ("otherca") with a client certificate of its own ("stranger"). The client
// identities are also PKCS#12 archives under the pass phrase p12Passphrase:
// client.p12, client-legacy.p12 (the older RC2/triple-DES form), client-nokey.p12
// (the certificate alone) and stranger.p12. The CA's certificate is in DER form too:
// ca.der.
#pragma once

#include "TestSupport/TemporaryDirectory.h"

#include <string>

class TestCertificates {
public:
    static constexpr const char* p12Passphrase = "p12-secret";

    // Throws std::runtime_error when openssl fails.
    TestCertificates();

    // <folder>/<name>, e.g. "ca.crt", "server.key", "client.p12".
    std::string path(const std::string& name) const { return folder_ / name; }
    // The file's contents; as base64 for the archives.
    std::string text(const std::string& name) const;
    std::string base64(const std::string& name) const;

private:
    TemporaryDirectory folder_;
};
