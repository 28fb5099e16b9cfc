#include "Platform/Network/TlsClientContext.h"

#include "Platform/Network/NetworkInternals.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

TlsClientContext::TlsClientContext(std::unique_ptr<Data> data) : data_(std::move(data)) {}

TlsClientContext::~TlsClientContext() = default;

std::shared_ptr<const TlsClientContext> TlsClientContext::make(const TlsIdentity& identity,
                                                               const std::vector<TlsCertificate>& anchors)
{
    auto data = std::make_unique<Data>();
    SSL_CTX* context = data->context.native_handle();
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // A server that closes without a goodbye has still ended the stream. A write hands
    // on each record as it goes, as a send on a socket would, and a read takes what the
    // socket holds at once, not a record's header and body apart.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_read_ahead(context, 1);

    // A store of our own, so the system's roots never count.
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    for (const auto& anchor : anchors) X509_STORE_add_cert(store, anchor.data().certificate.get());
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    SSL_CTX_set_cert_store(context, store);

    const auto& client = identity.data();
    bool installed = SSL_CTX_use_certificate(context, client.certificate.get()) == 1
        && SSL_CTX_use_PrivateKey(context, client.key.get()) == 1 && SSL_CTX_check_private_key(context) == 1;
    for (const auto& certificate : client.chain)
        installed = installed && SSL_CTX_add1_chain_cert(context, certificate.get()) == 1;
    ERR_clear_error();
    if (!installed) return nullptr;
    return std::shared_ptr<const TlsClientContext>(new TlsClientContext(std::move(data)));
}
