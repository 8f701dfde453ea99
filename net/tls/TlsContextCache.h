#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <string>

// TLS contexts shared by every session of one configuration, so that a
// handshake does no file I/O (the CA file) and no context set-up. A context
// is built once per configuration and reference-counted: the cache and every
// session using it hold a reference; the least recently used configurations
// leave the cache when it is full and go with their last session.
//
// Certificates and keys are told apart by their OpenSSL objects: a context
// holds its own references to them, so an object named in a cached
// configuration cannot be freed and its address reused meanwhile.
struct TlsContextConfig {
    int role = 0;                    // AuthSSPI::ROLE_CLIENT or ROLE_SERVER
    bool verifyPeer = false;         // load the trust store (client; server asking for client certificates)
    std::string caFile;              // empty: the system trust store
    X509* certificate = nullptr;     // installed key first, then the certificate
    EVP_PKEY* key = nullptr;
    bool hasCertificate = false;     // a certificate was given (possibly without objects)
    X509* chain = nullptr;
    bool hasChain = false;
    X509* sessionCertificate = nullptr;  // server: installed after the above
    EVP_PKEY* sessionKey = nullptr;
    bool hasSessionCertificate = false;
};

using TlsContextRef = std::shared_ptr<SSL_CTX>;

class TlsContextCache {
public:
    static constexpr int kMaxContexts = 32;

    // The shared context for config, built when needed. Null with *error set
    // to the session's error code (AuthSSPI::Error) when it cannot be built.
    static TlsContextRef acquire(const TlsContextConfig& config, int* error);
    // Contexts held by the cache now.
    static int size();
    // Forgets every context (sessions keep theirs).
    static void clear();
};
