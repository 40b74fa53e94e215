// Encryption as SQL Server offers it over TDS 7.x: a certificate provisioned
// for it (PEM files), or, as SQL Server when none is, a self-signed one made
// at start for localhost and 127.0.0.1; and TLS 1.2, whose
// handshake travels inside PRELOGIN messages before the records go straight
// over the socket.
#pragma once

#include "TdsWire.h"

#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace tdssim {

// The server's key and certificate; throws std::runtime_error when they cannot be made or read.
class TlsCredentials {
public:
    // A self-signed certificate, new at every start.
    TlsCredentials();
    // The certificate (PEM, the server's first, then any intermediate ones) and its private key.
    TlsCredentials(const std::string& certificateFile, const std::string& keyFile);
    ~TlsCredentials();
    TlsCredentials(const TlsCredentials&) = delete;
    TlsCredentials& operator=(const TlsCredentials&) = delete;

    // The certificate as PEM, for a client that is to trust it.
    std::string CertificatePem() const { return certificatePem_; }
    SSL_CTX* Context() const { return context_; }

private:
    SSL_CTX* context_ = nullptr;
    std::string certificatePem_;
};

// TLS over one connection's socket.
class TlsChannel : public Channel {
public:
    TlsChannel(const TlsCredentials& credentials, SocketChannel& socket);
    ~TlsChannel() override;
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // The handshake, each flight of the client's in a PRELOGIN message and
    // each of ours in one PRELOGIN message back. False when it failed (the
    // reason is in Error()).
    bool Handshake();
    bool ReadFully(std::uint8_t* buf, std::size_t n) override;
    bool WriteAll(const std::uint8_t* buf, std::size_t n) override;
    // "TLSv1.2" once the handshake is done.
    std::string Version() const;
    const std::string& Error() const { return error_; }

private:
    // What TLS has to send, taken from its output buffer.
    std::vector<std::uint8_t> Pending();
    bool FlushRaw();

    SocketChannel& socket_;
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;  // what came from the client, for TLS to read
    BIO* out_ = nullptr; // what TLS wrote, to go to the client
    std::string error_;
};

} // namespace tdssim
