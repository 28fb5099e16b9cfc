/*
 * Generates keys, certificates and archives by running openssl once for each output step, inside
 * the temporary folder, so that the bare file names in the arguments resolve there. The order is
 * fixed by what each step reads: the configuration first, issuers before the certificates they
 * sign, and archives after the keys and certificates they pack. The accessors then read the
 * finished files by name.
 */
#include "TestSupport/TestCertificates.h"

#include "Platform/Files/Files.h"
#include "Platform/Process/Subprocess.h"

#include <stdexcept>

namespace {

// The sections from [ca] on are extension sets, picked by name with -extensions. [dn] stays empty
// because -subj gives the subject, yet req still wants the section to exist. "elsewhere" differs
// from "server" in its subjectAltName, so it chains to the same CA but fails a host check for
// localhost.
const char* const configuration = R"([req]
distinguished_name = dn
prompt = no
[dn]
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = CA:FALSE
subjectAltName = DNS:localhost,IP:127.0.0.1
extendedKeyUsage = serverAuth
[elsewhere]
basicConstraints = CA:FALSE
subjectAltName = DNS:db.elsewhere.test
extendedKeyUsage = serverAuth
[client]
basicConstraints = CA:FALSE
extendedKeyUsage = clientAuth
)";

// The caller passes the subcommand first; after the insert it sits at index 1, where the error
// message finds it.
void openssl(std::vector<std::string> arguments, const std::string& folder)
{
    arguments.insert(arguments.begin(), "openssl");
    const auto result = Subprocess::run(arguments, {}, {std::nullopt, folder});
    if (result.exitStatus != 0) throw std::runtime_error("openssl " + arguments[1] + " failed: " + result.err);
}

} // namespace

TestCertificates::TestCertificates()
{
    const std::string folder = folder_.path();
    if (!Files::atomicReplace(path("openssl.cnf"), configuration)) throw std::runtime_error("cannot write openssl.cnf");
    // name, subject, extensions, issuer (empty: self-signed)
    const struct {
        const char* name;
        const char* subject;
        const char* extensions;
        const char* issuer;
    } certificates[] = {
        {"ca", "/CN=Orvo Test CA", "ca", ""},
        {"otherca", "/CN=Other Test CA", "ca", ""},
        {"server", "/CN=localhost", "server", "ca"},
        {"elsewhere", "/CN=db.elsewhere.test", "elsewhere", "ca"},
        {"client", "/CN=orvo-client", "client", "ca"},
        {"stranger", "/CN=stranger-client", "client", "otherca"},
    };
    for (const auto& c : certificates) {
        // With -x509, req issues a certificate directly instead of a signing request, and -nodes
        // leaves the key unencrypted so that nothing prompts for a pass phrase.
        std::vector<std::string> arguments = {"req", "-x509", "-config", "openssl.cnf", "-extensions", c.extensions,
                                               "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                               "-keyout", std::string(c.name) + ".key", "-out", std::string(c.name) + ".crt",
                                               "-days", "2", "-subj", c.subject};
        // Without these arguments the certificate is self-signed, as for "ca". For "client" they
        // become -CA ca.crt -CAkey ca.key, files written by an earlier round.
        if (*c.issuer) {
            arguments.insert(arguments.end(), {"-CA", std::string(c.issuer) + ".crt", "-CAkey", std::string(c.issuer) + ".key"});
        }
        openssl(arguments, folder);
    }
    const std::string pass = std::string("pass:") + p12Passphrase;
    // -certfile packs the CA's certificate beside the client's own certificate and key; the
    // stranger's archive below goes without its issuer.
    openssl({"pkcs12", "-export", "-inkey", "client.key", "-in", "client.crt", "-certfile", "ca.crt", "-out",
             "client.p12", "-passout", pass}, folder);
    openssl({"pkcs12", "-export", "-legacy", "-inkey", "client.key", "-in", "client.crt", "-certfile", "ca.crt",
             "-out", "client-legacy.p12", "-passout", pass}, folder);
    openssl({"pkcs12", "-export", "-nokeys", "-in", "client.crt", "-out", "client-nokey.p12", "-passout", pass}, folder);
    openssl({"pkcs12", "-export", "-inkey", "stranger.key", "-in", "stranger.crt", "-out", "stranger.p12",
             "-passout", pass}, folder);
    openssl({"x509", "-in", "ca.crt", "-outform", "DER", "-out", "ca.der"}, folder);
}

std::string TestCertificates::text(const std::string& name) const
{
    std::string contents;
    if (!Files::readAll(path(name), contents)) throw std::runtime_error("cannot read " + name);
    return contents;
}

std::string TestCertificates::base64(const std::string& name) const
{
    // openssl breaks base64 output into lines of 64 characters, so the result holds newlines, one
    // at the end included.
    const auto result = Subprocess::run({"openssl", "base64", "-in", path(name)});
    if (result.exitStatus != 0) throw std::runtime_error("cannot encode " + name);
    return result.out;
}
