#include "OrvoResolveHelper/ResolveCloudCertificates.h"

#include "Platform/Formats/Base64.h"

#include <cctype>

namespace ResolveCloudCertificates {

CertificateError CertificateError::importFailed(const std::string& reason)
{
    return CertificateError("client certificate import failed (" + reason + ")");
}

CertificateError CertificateError::badBase64() { return CertificateError("client certificate isn’t valid base64"); }

CertificateError CertificateError::noIdentity() { return CertificateError("client certificate has no private key"); }

CertificateError CertificateError::noCertificates() { return CertificateError("no CA certificate in the settings"); }

TlsIdentity loadIdentity(const std::string& base64, const std::string& password)
{
    const auto archive = Base64::decodeSkippingOthers(base64);
    if (!archive) throw CertificateError::badBase64();
    auto imported = TlsIdentity::fromPkcs12(*archive, password);
    if (imported.failure) throw CertificateError::importFailed(*imported.failure);
    if (!imported.identity) throw CertificateError::noIdentity();
    return std::move(*imported.identity);
}

std::vector<TlsCertificate> loadCertificates(const std::string& pem)
{
    static const std::string begin = "-----BEGIN CERTIFICATE-----";
    static const std::string end = "-----END CERTIFICATE-----";
    std::vector<TlsCertificate> certificates;
    size_t position = 0;
    while (true) {
        const size_t opening = pem.find(begin, position);
        if (opening == std::string::npos) break;
        const size_t bodyStart = opening + begin.size();
        const size_t closing = pem.find(end, bodyStart);
        if (closing == std::string::npos) break;
        std::string body;
        for (size_t i = bodyStart; i < closing; ++i) {
            if (!std::isspace(static_cast<unsigned char>(pem[i]))) body.push_back(pem[i]);
        }
        if (const auto der = Base64::decode(body)) {
            if (auto certificate = TlsCertificate::fromDer(*der)) certificates.push_back(std::move(*certificate));
        }
        position = closing + end.size();
    }
    if (certificates.empty()) throw CertificateError::noCertificates();
    return certificates;
}

} // namespace ResolveCloudCertificates
