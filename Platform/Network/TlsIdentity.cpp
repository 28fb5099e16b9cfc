#include "Platform/Network/TlsIdentity.h"

#include "Platform/Network/NetworkInternals.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <string>

namespace {

// Archives made by older tools encrypt with RC2 or triple DES, which OpenSSL 3 keeps
// in its legacy provider. Loading a provider by hand stops the default one from
// loading by itself, so both are loaded, once for the process, and handed back at
// exit (before the library's own clean-up, which runs after this later-registered
// destructor). A system without the legacy provider still reads current archives.
class LegacyAlgorithms {
public:
    LegacyAlgorithms()
        : default_(OSSL_PROVIDER_load(nullptr, "default"))
        , legacy_(OSSL_PROVIDER_load(nullptr, "legacy"))
    {
        ERR_clear_error();
    }
    ~LegacyAlgorithms()
    {
        if (legacy_) OSSL_PROVIDER_unload(legacy_);
        if (default_) OSSL_PROVIDER_unload(default_);
    }
    LegacyAlgorithms(const LegacyAlgorithms&) = delete;
    LegacyAlgorithms& operator=(const LegacyAlgorithms&) = delete;

private:
    OSSL_PROVIDER* default_;
    OSSL_PROVIDER* legacy_;
};

void loadLegacyAlgorithms()
{
    static const LegacyAlgorithms loaded;
}

struct Pkcs12Free {
    void operator()(PKCS12* archive) const { PKCS12_free(archive); }
};

// The crypto library's latest error in its own words: its reason ("mac verify
// failure"), else its whole error line.
std::string failureText()
{
    const unsigned long error = ERR_peek_last_error();
    ERR_clear_error();
    if (error == 0) return "unknown error";
    if (const char* reason = ERR_reason_error_string(error)) return reason;
    char line[256];
    ERR_error_string_n(error, line, sizeof line);
    return line;
}

} // namespace

TlsIdentity::Import TlsIdentity::fromPkcs12(std::string_view der, const std::string& passphrase)
{
    loadLegacyAlgorithms();
    ERR_clear_error();
    auto next = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<PKCS12, Pkcs12Free> archive(d2i_PKCS12(nullptr, &next, static_cast<long>(der.size())));
    if (!archive) return {std::nullopt, failureText()};

    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* others = nullptr;
    if (PKCS12_parse(archive.get(), passphrase.c_str(), &key, &certificate, &others) != 1)
        return {std::nullopt, failureText()};
    Data data{X509Pointer(certificate), EvpKeyPointer(key), {}};
    while (others && sk_X509_num(others) > 0) data.chain.emplace_back(sk_X509_shift(others));
    sk_X509_free(others);
    ERR_clear_error();

    if (!data.certificate || !data.key || X509_check_private_key(data.certificate.get(), data.key.get()) != 1) {
        ERR_clear_error();
        return {std::nullopt, std::nullopt};
    }
    return {TlsIdentity(std::make_shared<const Data>(std::move(data))), std::nullopt};
}
