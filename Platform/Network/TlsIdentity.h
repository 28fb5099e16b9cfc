// A TLS client identity (certificate, private key and the rest of its chain), read in
// memory from a PKCS#12 archive; nothing is stored anywhere. Older archives (RC2 and
// triple-DES encryption) read as well as current ones.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class TlsIdentity {
public:
    struct Import;
    static Import fromPkcs12(std::string_view der, const std::string& passphrase);

    struct Data;
    const Data& data() const { return *data_; }

private:
    explicit TlsIdentity(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
    std::shared_ptr<const Data> data_;
};

struct TlsIdentity::Import {
    std::optional<TlsIdentity> identity;
    // Set when the archive could not be read or decrypted (a wrong pass phrase
    // included): the crypto library's words for why ("mac verify failure"). Unset with
    // no identity: the archive holds no certificate with its matching private key.
    std::optional<std::string> failure;
};
