// The certificates of the cloud-library settings: the client identity from the
// base64 PKCS#12 text and the CA certificates from the PEM text, each failure with the
// line the user is shown after "Cloud library certificate problem: ".
#pragma once

#include "Platform/Network/TlsCertificate.h"
#include "Platform/Network/TlsIdentity.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace ResolveCloudCertificates {

class CertificateError : public std::runtime_error {
public:
    // "client certificate import failed (<the crypto library's words for why>)"
    static CertificateError importFailed(const std::string& reason);
    // "client certificate isn’t valid base64"
    static CertificateError badBase64();
    // "client certificate has no private key"
    static CertificateError noIdentity();
    // "no CA certificate in the settings"
    static CertificateError noCertificates();

private:
    using std::runtime_error::runtime_error;
};

// Base64 with line breaks, blanks and other stray characters skipped, then PKCS#12
// with the pass phrase, read in memory. Throws CertificateError.
TlsIdentity loadIdentity(const std::string& base64, const std::string& password);

// Every "-----BEGIN CERTIFICATE-----" block of the text whose body is strict base64 of
// one DER certificate, in order; other blocks are skipped. Throws
// CertificateError::noCertificates when none is left.
std::vector<TlsCertificate> loadCertificates(const std::string& pem);

} // namespace ResolveCloudCertificates
