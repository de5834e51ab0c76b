// TLS for the test peers over OpenSSL, and their self-signed certificates.

#include "tests/platform/http/ServerTls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace qubrelo::testing {
namespace {

struct SslCtxDeleter {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslDeleter {
    void operator()(SSL* s) const { SSL_free(s); }
};

class OpenSslConnection final : public TlsConnection {
  public:
    // The SSL object only reads and writes the descriptor it was given. The loopback::Socket stays
    // its owner.
    explicit OpenSslConnection(std::unique_ptr<SSL, SslDeleter> ssl) : ssl_(std::move(ssl)) {}

    // This reports decrypted bytes already buffered inside OpenSSL, which a poll on the socket
    // cannot see.
    bool Pending() override { return SSL_pending(ssl_.get()) > 0; }
    long Receive(char* buffer, std::size_t size) override {
        const int n = SSL_read(ssl_.get(), buffer, static_cast<int>(size));
        // The result is mapped to recv-like values: a positive count, 0 for the peer's clean
        // close_notify, and -1 for any other error.
        return n > 0 ? n : (SSL_get_error(ssl_.get(), n) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
    }
    long Send(const char* bytes, std::size_t size) override {
        // The size is narrowed to int for SSL_write, which returns the bytes written or a value of
        // 0 or below on failure.
        return SSL_write(ssl_.get(), bytes, static_cast<int>(size));
    }
    // A single call sends our close_notify without waiting for the peer's.
    void Shutdown() override { SSL_shutdown(ssl_.get()); }

  private:
    std::unique_ptr<SSL, SslDeleter> ssl_;
};

class OpenSslServer final : public ServerTls {
  public:
    explicit OpenSslServer(const Certificate& certificate)
        : context_(SSL_CTX_new(TLS_server_method())) {
        // Both the certificate and the private key must load as PEM, otherwise construction
        // throws.
        if (!context_ ||
            SSL_CTX_use_certificate_file(context_.get(), certificate.certFile.c_str(),
                                         SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_.get(), certificate.keyFile.c_str(),
                                        SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("cannot load the test certificate");
        }
    }

    std::unique_ptr<TlsConnection> Accept(const loopback::Socket& socket) override {
        const int fd = static_cast<int>(socket.get());
        std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(context_.get()));
        SSL_set_fd(ssl.get(), fd);
        // A client that refuses our certificate aborts the handshake: that ends it here.
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const bool ok = SSL_accept(ssl.get()) == 1;
        timeval none{0, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
        // A failed handshake yields nullptr instead of a connection.
        if (!ok) return nullptr;
        return std::make_unique<OpenSslConnection>(std::move(ssl));
    }

  private:
    std::unique_ptr<SSL_CTX, SslCtxDeleter> context_;
};

}  // namespace

std::unique_ptr<ServerTls> MakeServerTls(const Certificate& certificate) {
    return std::make_unique<OpenSslServer>(certificate);
}

Certificate MakeSelfSignedCertificate(const std::filesystem::path& directory) {
    struct KeyDeleter {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    struct X509Deleter {
        void operator()(X509* x) const { X509_free(x); }
    };
    struct ExtDeleter {
        void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
    };
    struct BioDeleter {
        void operator()(BIO* b) const { BIO_free(b); }
    };
    // The key pair is an EC key on the P-256 curve.
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, X509Deleter> cert(X509_new());
    if (!key || !cert) throw std::runtime_error("cannot make a key");
    // Version value 2 means X.509 v3, which the extensions added below need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(::getpid()) + 1);
    // The certificate is valid from an hour ago to a day ahead, so small clock differences do not
    // reject it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // The issuer is the subject itself, which makes the certificate self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is passed as both issuer and subject, so the extensions are built for a
    // self-issued certificate.
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        std::unique_ptr<X509_EXTENSION, ExtDeleter> extension(
            X509V3_EXT_conf_nid(nullptr, &context, nid, value));
        if (!extension) throw std::runtime_error("cannot make an extension");
        X509_add_ext(cert.get(), extension.get(), -1);
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        throw std::runtime_error("cannot sign");
    }
    // The files are always cert.pem and key.pem in the given directory. The key is written
    // unencrypted (no cipher).
    Certificate result{(directory / "cert.pem").string(), (directory / "key.pem").string()};
    std::unique_ptr<BIO, BioDeleter> certOut(BIO_new_file(result.certFile.c_str(), "w"));
    std::unique_ptr<BIO, BioDeleter> keyOut(BIO_new_file(result.keyFile.c_str(), "w"));
    if (!certOut || !keyOut || PEM_write_bio_X509(certOut.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1) {
        throw std::runtime_error("cannot write the certificate");
    }
    return result;
}

bool TlsPeersAvailable() { return true; }

}  // namespace qubrelo::testing
