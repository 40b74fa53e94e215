/*
 * Makes the server's TLS credentials, generated or read from PEM files, and runs the server side
 * of TLS for one connection. OpenSSL here works on two memory buffers instead of the socket, so
 * this code decides how the encrypted bytes travel: Handshake wraps them in PRELOGIN messages,
 * while ReadFully and WriteAll pass them straight over the socket. Handshake has to succeed before
 * either of those is used, since OpenSSL would otherwise begin the handshake inside a read or
 * write and its bytes would go out without packets around them. Failures of OpenSSL while
 * credentials or a channel are being made become exceptions; a running channel reports them as
 * false.
 */
#include "TdsTls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace tdssim {

namespace {

// Empties the thread's OpenSSL error queue, oldest entry first, and appends each one to `what`.
// Because the queue is emptied, a second call for the same failure would give `what` alone.
std::string OpenSslError(const std::string& what) {
    std::string text = what;
    while (const unsigned long code = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text += std::string(": ") + buf;
    }
    return text;
}

// Turns an OpenSSL free function into a deleter type. The function is part of the type, so no
// function pointer has to be stored or passed when a unique_ptr is made.
template <typename T, void (*Free)(T*)>
struct Freed {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freed<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, Freed<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Freed<BIO, BIO_free_all>>;

// Parses `value` in the syntax of OpenSSL's configuration files. The certificate is given as both
// issuer and subject because it signs itself.
void AddExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension || !X509_add_ext(certificate, extension, -1)) {
        // X509_add_ext stores a copy, so the extension made here is freed on success and on
        // failure alike; freeing null, when parsing failed, does nothing.
        X509_EXTENSION_free(extension);
        throw std::runtime_error(OpenSslError("cannot add a certificate extension"));
    }
    X509_EXTENSION_free(extension);
}

// Self-signed, as SQL Server makes one for itself when it is given none.
CertificatePtr MakeCertificate(EVP_PKEY* key) {
    CertificatePtr certificate(X509_new());
    if (!certificate) throw std::runtime_error(OpenSslError("cannot make a certificate"));
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the serial fits in 63 bits, and its DER form needs no extra zero byte
    // in front to stay positive: a first byte of 0xFF becomes 0x7F.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    // Valid from an hour ago, so that a client whose clock runs somewhat behind does not find the
    // certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 365L * 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    // Issuer and subject are the same name, as a self-signed certificate requires.
    X509_set_issuer_name(certificate.get(), name);
    // CA:TRUE together with keyCertSign lets a client install this very certificate as its trusted
    // root.
    AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    AddExtension(certificate.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(certificate.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    // Signing comes last because the signature covers all the fields and extensions set above; a
    // change after it would invalidate the certificate.
    if (!X509_sign(certificate.get(), key, EVP_sha256()))
        throw std::runtime_error(OpenSslError("cannot sign the certificate"));
    return certificate;
}

} // namespace

TlsCredentials::TlsCredentials() {
    // The key and the certificate are released at the end of this constructor; the context holds
    // references of its own to both.
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) throw std::runtime_error(OpenSslError("cannot make a key"));
    const CertificatePtr certificate = MakeCertificate(key.get());

    context_ = SSL_CTX_new(TLS_server_method());
    if (!context_) throw std::runtime_error(OpenSslError("cannot make a TLS context"));
    // TDS 7.x carries at most TLS 1.2 (1.3's late session tickets would
    // cross the switch from PRELOGIN packets to the bare socket).
    SSL_CTX_set_max_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_options(context_, SSL_OP_NO_TICKET);
    if (SSL_CTX_use_certificate(context_, certificate.get()) != 1 || SSL_CTX_use_PrivateKey(context_, key.get()) != 1) {
        // The destructor does not run for an object whose constructor throws, so the context has
        // to be freed here.
        SSL_CTX_free(context_);
        throw std::runtime_error(OpenSslError("cannot use the certificate"));
    }
    BioPtr pem(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(pem.get(), certificate.get());
    char* data = nullptr;
    // `data` points into the BIO's own buffer, which is not null-terminated and goes away with
    // `pem`; hence the copy by length.
    const long length = BIO_get_mem_data(pem.get(), &data);
    certificatePem_.assign(data, static_cast<std::size_t>(length));
}

TlsCredentials::TlsCredentials(const std::string& certificateFile, const std::string& keyFile) {
    context_ = SSL_CTX_new(TLS_server_method());
    if (!context_) throw std::runtime_error(OpenSslError("cannot make a TLS context"));
    SSL_CTX_set_max_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_options(context_, SSL_OP_NO_TICKET);
    // The key is compared with the certificate last, once both are loaded, so a mismatched pair is
    // refused at start rather than at the first handshake.
    if (SSL_CTX_use_certificate_chain_file(context_, certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context_) != 1) {
        const std::string error = OpenSslError("cannot use the certificate " + certificateFile + " with the key " + keyFile);
        SSL_CTX_free(context_);
        throw std::runtime_error(error);
    }
    BioPtr pem(BIO_new(BIO_s_mem()));
    // The pointer is borrowed from the context and must not be freed. Only the server's own
    // certificate is written, not the intermediate ones of the chain file.
    PEM_write_bio_X509(pem.get(), SSL_CTX_get0_certificate(context_));
    char* data = nullptr;
    const long length = BIO_get_mem_data(pem.get(), &data);
    certificatePem_.assign(data, static_cast<std::size_t>(length));
}

TlsCredentials::~TlsCredentials() { SSL_CTX_free(context_); }

// Keeps a reference to the socket, which therefore has to outlive the channel.
TlsChannel::TlsChannel(const TlsCredentials& credentials, SocketChannel& socket) : socket_(socket) {
    ssl_ = SSL_new(credentials.Context());
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    if (!ssl_ || !in_ || !out_) throw std::runtime_error(OpenSslError("cannot start TLS"));
    SSL_set_bio(ssl_, in_, out_); // the connection owns them from here
    SSL_set_accept_state(ssl_);
}

// Frees the two memory BIOs as well, which is why they are not freed separately.
TlsChannel::~TlsChannel() { SSL_free(ssl_); }

// Removes what it returns, so the caller must send the bytes: a second call would not give them
// again.
std::vector<std::uint8_t> TlsChannel::Pending() {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BIO_ctrl_pending(out_)));
    if (!bytes.empty()) BIO_read(out_, bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

bool TlsChannel::FlushRaw() {
    const std::vector<std::uint8_t> bytes = Pending();
    return bytes.empty() || socket_.WriteAll(bytes.data(), bytes.size());
}

// Alternates between letting OpenSSL advance as far as its input allows and fetching the client's
// next message. SSL_ERROR_WANT_READ means the input buffer ran dry, which is the only error that
// continues the loop.
bool TlsChannel::Handshake() {
    while (true) {
        // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier
        // call could be taken for a failure of this one.
        ERR_clear_error();
        const int result = SSL_do_handshake(ssl_);
        const int error = SSL_get_error(ssl_, result);
        if (result != 1 && error != SSL_ERROR_WANT_READ) error_ = OpenSslError("the TLS handshake failed");
        // Our flight (or an alert) goes back as one PRELOGIN message.
        const std::vector<std::uint8_t> flight = Pending();
        if (!flight.empty() && !SendMessage(socket_, kPrelogin, flight)) {
            error_ = "the client went away during the TLS handshake";
            return false;
        }
        // Looked at only after sending, because the call that completes the handshake may itself
        // have produced the last flight, without which the client would keep waiting.
        if (result == 1) return true;
        if (error != SSL_ERROR_WANT_READ) return false;
        const auto message = ReadMessage(socket_);
        if (!message) {
            error_ = "the client went away during the TLS handshake";
            return false;
        }
        if (message->type != kPrelogin) throw ProtocolError("a message other than PRELOGIN during the TLS handshake");
        BIO_write(in_, message->data.data(), static_cast<int>(message->data.size()));
    }
}

// Takes decrypted bytes from OpenSSL first and goes to the socket only when it needs more input.
// On false, part of `buf` may already be filled.
bool TlsChannel::ReadFully(std::uint8_t* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        ERR_clear_error();
        std::size_t read = 0;
        if (SSL_read_ex(ssl_, buf + got, n - got, &read) == 1) {
            got += read;
            continue;
        }
        const int error = SSL_get_error(ssl_, 0);
        // Flushing comes before the error is judged, so that an alert OpenSSL wrote about a broken
        // record still reaches the client.
        if (!FlushRaw() || error != SSL_ERROR_WANT_READ) return false; // closed, or broken
        std::uint8_t raw[16384];
        // How many encrypted bytes make up the wanted `n` is unknown here, so it takes whatever
        // has arrived. That may be part of a record or several; the input buffer keeps them until
        // OpenSSL can use them.
        const std::size_t arrived = socket_.ReadSome(raw, sizeof raw);
        if (arrived == 0) return false;
        BIO_write(in_, raw, static_cast<int>(arrived));
    }
    return true;
}

bool TlsChannel::WriteAll(const std::uint8_t* buf, std::size_t n) {
    ERR_clear_error();
    std::size_t written = 0;
    // A memory BIO takes everything at once.
    if (n > 0 && SSL_write_ex(ssl_, buf, n, &written) != 1) return false;
    return FlushRaw();
}

std::string TlsChannel::Version() const { return SSL_get_version(ssl_); }

} // namespace tdssim
