#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include <openssl/ssl.h>

#include "base/core/ReferencedObject.h"
#include "base/logging/UniLogger.h"
#include "base/threads/UniMutex.h"
#include "base/strings/UniStr.h"

class AuthCertificate;
class DSocket;
class NtlmContext;

// What a TLS session needs to know of the socket it runs over. The DSocket
// overloads fill it from the socket; tests and special callers may pass one
// directly.
struct AuthSocketInfo {
    int fd = -1;
    uint32_t typeCode = 0;
    bool streamMode = false;
    bool connected = false;
    bool blocking = true;
};

// The engine's security session. With any scheme but "NTLM" or "Kerberos" it
// is one TLS session over OpenSSL for one TCP connection, client or server;
// the socket reader and writer pass every byte through read/write.
//
// A client verifies the server's chain (system store, or a CA file set here
// or through OpenSSLHelper) and its host name (the expected peer name, else
// the host text); a session certificate is pinned on top of that. The peer
// check PEER_CHECK_ANY accepts any server only while
// OpenSSLHelper::setAllowAnyServer(true) is in force.
//
// Sessions of one configuration share one TLS context (TlsContextCache):
// a handshake loads no file and sets up no context.
//
// Every handshake is bounded as a whole (not per read) by the caller's
// connect or accept time-out: a silent or stalled peer fails it with
// AUTH_ERR_SOCKET_RECV ("Socket recv failed", the code of a read that timed
// out), and the session is freed.
//
// handshake, sslRead and sslWrite are serialised by the session lock, so a
// reader thread and a writer thread may share one session; the write lock
// keeps the retries of one write together.
class AuthSSPI : public ReferencedObject {
public:
    static constexpr int ROLE_CLIENT = 0;
    static constexpr int ROLE_SERVER = 1;

    static constexpr int PEER_CHECK_DEFAULT = 0;
    static constexpr int PEER_CHECK_ANY = 0x7fffffff;

    // Socket type codes the session looks at.
    static constexpr uint32_t SOCKET_TYPE_UDP = 0x10000002u;
    static constexpr uint32_t SOCKET_TYPE_TCP_CLIENT = 0x12000004u;

    // Security error codes (getLastError); texts through getLastErrorText.
    enum Error : int32_t {
        AUTH_OK = 0,
        AUTH_ERR_GENERIC = -1,
        AUTH_ERR_UNIMPLEMENTED = -2,
        AUTH_ERR_UNSUPPORTED = -3,
        AUTH_ERR_UNSUPPORTED_PACKAGE = -4,
        AUTH_ERR_INIT_LIBRARY = -5,
        AUTH_ERR_ACQUIRE_CREDENTIALS = -6,
        AUTH_ERR_BUILD_CONTEXT = -7,
        AUTH_ERR_COMPLETE = -8,
        AUTH_ERR_UNSUPPORTED_COMPLETION = -9,
        AUTH_ERR_SIGN = -10,
        AUTH_ERR_SOCKET_SEND = -11,
        AUTH_ERR_SOCKET_RECV = -12,
        AUTH_ERR_OUT_OF_MEMORY = -13,
        AUTH_ERR_MSG_RECV = -14,
        AUTH_ERR_WRONG_PRINCIPAL = -15,
        AUTH_ERR_CERT_GENERIC = -16,
        AUTH_ERR_CERT_SIGNATURE = -17,
        AUTH_ERR_CERT_UNTRUSTED_ROOT = -18,
        AUTH_ERR_CERT_TEST_ROOT = -19,
        AUTH_ERR_CERT_CHAIN = -20,
        AUTH_ERR_CERT_WRONG_USAGE = -21,
        AUTH_ERR_CERT_EXPIRED = -22,
        AUTH_ERR_CERT_VALIDITY_NESTING = -23,
        AUTH_ERR_CERT_PURPOSE = -24,
        AUTH_ERR_CERT_BASIC_CONSTRAINTS = -25,
        AUTH_ERR_CERT_ROLE = -26,
        AUTH_ERR_CERT_CN_MISMATCH = -27,
        AUTH_ERR_CERT_REVOKED = -28,
        AUTH_ERR_REVOCATION_OFFLINE = -29,
        AUTH_ERR_CHAIN_REVOKED = -30,
        AUTH_ERR_REVOCATION_FAILED = -31,
        AUTH_ERR_UNEXPECTED_SERVER_CERT = -32,
        AUTH_ERR_SOCKET_NULL = -33,
        AUTH_ERR_SOCKET_NOT_CONNECTED = -34,
        AUTH_ERR_SERVER_KEY = -35,
        AUTH_ERR_SERVER_CERT = -36,
        AUTH_ERR_CLIENT_CA_CERT = -37,
    };

    // Results of sslRead besides byte counts.
    static constexpr int READ_EOF = -900;   // peer closed the TLS session (close_notify)
    static constexpr int READ_ERROR = -10;  // bare FIN, reset or protocol error
    static constexpr int READ_TIMEOUT = -12;

    // Bound of a handshake whose caller names none and whose socket has no
    // receive time-out.
    static constexpr int kDefaultHandshakeTimeoutMs = 10000;

    // role ROLE_CLIENT or ROLE_SERVER. The six texts: host (the name a client
    // expects the server to carry), two further texts, user name, realm and
    // password (the last five serve the NTLM role). Null texts are empty.
    AuthSSPI(int role, const char* scheme, const char* host = nullptr,
             const char* text2 = nullptr, const char* text3 = nullptr,
             const char* userName = nullptr, const char* realm = nullptr,
             const char* password = nullptr);
    ~AuthSSPI() override;

    AuthSSPI(const AuthSSPI&) = delete;
    AuthSSPI& operator=(const AuthSSPI&) = delete;

    int getRole() const { return m_role; }
    virtual const UniStr& getScheme() const { return m_scheme; }
    virtual const UniStr& getHost() const { return m_texts[0]; }
    virtual const UniStr& getText2() const { return m_texts[1]; }
    virtual const UniStr& getText3() const { return m_texts[2]; }
    virtual const UniStr& getUserName() const { return m_texts[3]; }
    virtual const UniStr& getRealm() const { return m_texts[4]; }
    // Never log this.
    virtual const UniStr& getPassword() const { return m_texts[5]; }
    // True for "NTLM" and "Kerberos", which run no TLS.
    bool isSecurityContext() const { return m_ntlmRole; }

    virtual int getLastError() const;
    virtual const char* getLastErrorText() const;
    // The text of any security code; "Unknown auth error" outside -37..0.
    static const char* getErrorText(int code);

    // The certificate (with its private key) and an optional extra chain
    // certificate that this side presents. False with -35, -36 or -37.
    virtual bool setCertificate(AuthCertificate* certificate, AuthCertificate* chainCertificate);

    // Runs the TLS handshake on a connected TCP client socket (the NTLM step
    // for the other schemes). False leaves the reason in getLastError; the
    // session is then unusable and the caller closes the connection.
    // timeoutMs bounds the whole handshake; 0 or less takes the socket's
    // receive time-out, else kDefaultHandshakeTimeoutMs. A handshake that
    // runs out closes the socket (the DSocket forms) and fails with
    // AUTH_ERR_SOCKET_RECV.
    virtual bool handshake(DSocket* socket);
    bool handshake(DSocket* socket, int timeoutMs);
    bool handshake(const AuthSocketInfo& socket, int timeoutMs = 0);

    // The same handshake for a caller that drives many at once from the
    // readiness of their sockets (a server's handshake thread): no step
    // waits. startHandshake prepares the session over the connected socket
    // (made non-blocking until the handshake ends) and makes the first step;
    // continueHandshake makes the next one once the socket is ready for what
    // the last step wanted. STEP_FAILED leaves the reason in getLastError.
    // abandonHandshake ends one whose deadline passed (AUTH_ERR_SOCKET_RECV);
    // the caller closes the socket.
    enum HandshakeStep { STEP_FAILED = -1, STEP_DONE = 0, STEP_WANT_READ = 1, STEP_WANT_WRITE = 2 };
    int startHandshake(const AuthSocketInfo& socket);
    int continueHandshake();
    void abandonHandshake(int timeoutMs);
    // False until the peer's first handshake message (a client's hello) has
    // arrived whole: a peer that connected and said nothing.
    bool hasHeardPeer() const;

    // Take and drop the session lock; both return 0.
    virtual int lock();
    virtual int unlock();

    // NTLM role (defined with the NTLM context). On a TLS session: empty
    // token, -2 and 0 results.
    virtual UniStr getToken();
    virtual int sign(const void* data, int length, void* output, int outputSize);
    // The same under the caller's sequence number (the session's own number
    // does not move).
    int sign(const void* data, int length, uint32_t sequenceNumber, void* output, int outputSize);
    virtual uint32_t getSequenceNumber();
    virtual uint32_t nextSequenceNumber();
    virtual void setState(int value);
    virtual int getState();

    virtual bool hasExpectedPeerName() const;
    virtual UniStr getExpectedPeerName() const;
    virtual void setExpectedPeerName(const char* name);
    virtual bool setOpaque(const char* text);
    virtual UniStr getOpaque() const;

    // PEER_CHECK_DEFAULT or PEER_CHECK_ANY (see the class comment).
    virtual void setPeerCheck(int value);
    virtual int getPeerCheck() const;
    // Server role: the certificate and key this side presents. Client role:
    // the certificate the server must present (pinned, in addition to the
    // chain and host-name checks). Null clears it.
    virtual void setClientCertificate(AuthCertificate* certificate);
    // The peer's certificate as a new reference, or null.
    AuthCertificate* getPeerCertificate();
    // Server role: ask the client for a certificate at the handshake. A
    // client without one, or with one whose chain does not verify against
    // the client trust (the CA file, else the system store), is still let
    // in: isPeerCertificateVerified tells the two apart.
    void setRequestClientCertificate(bool on);
    bool getRequestClientCertificate() const { return m_requestClientCertificate.load(); }
    // After a handshake: the peer presented a certificate and its chain
    // verified (for a client, also its host name).
    bool isPeerCertificateVerified() const;

    // CA file (PEM) that a client trusts instead of the process default;
    // null or empty goes back to the default.
    void setCAFile(const char* path);

    // What the socket reader and writer call; they forward to sslRead/sslWrite.
    // from/fromLength are left untouched (a TCP peer has no per-read address);
    // timeoutMs > 0 bounds the wait for data, else the socket's receive
    // time-out applies.
    virtual int read(DSocket* socket, void* buffer, int length, sockaddr* from,
                     socklen_t* fromLength, int timeoutMs);
    virtual int write(DSocket* socket, const void* data, int length);

    // Bytes read, or READ_EOF, READ_ERROR, READ_TIMEOUT, -1 (no session or a
    // failed one).
    virtual int sslRead(DSocket* socket, void* buffer, int length);
    int sslRead(const AuthSocketInfo& socket, void* buffer, int length, int timeoutMs = 0);
    // All bytes written (length), or -1 / -9 on failure.
    virtual int sslWrite(DSocket* socket, const void* data, int length);
    int sslWrite(const AuthSocketInfo& socket, const void* data, int length);

    // OpenSSL SSL_get_error code -> security code.
    static int mapErrorIndex(int sslError);

    // Fills info from a socket; false for a null socket.
    static bool describeSocket(DSocket* socket, AuthSocketInfo& info);

    // Decrypted bytes wait inside the session: a reader must not wait on
    // the socket before taking them.
    bool hasPendingData() const;

protected:
    virtual bool handshakeLocked(const AuthSocketInfo& socket);

private:
    bool setupClientVerification(bool anyServer);
    // The shared context for the present configuration; false with the
    // last error set.
    bool acquireContext(bool verifyPeer);
    // The steps of a handshake, under the session lock. prepare: a new SSL
    // over the socket, false with the last error set; step: one SSL_accept
    // or SSL_connect; finish: the result of a finished or failed handshake,
    // with the client's pinned-certificate check.
    bool prepareHandshakeLocked(const AuthSocketInfo& socket);
    int stepLocked();
    bool finishHandshakeLocked(int step);
    void timeOutLocked(int timeoutMs);
    int continueLocked();
    void restoreStepFlagsLocked();
    // Steps until done, failed, or the deadline.
    int runHandshake(int fd, int timeoutMs, bool* timedOut);
    int verifyResultToError(long verifyResult) const;
    void logErrorQueue(const char* op, const void* buffer, int length);
    int waitForData(int fd, int timeoutMs);

    // NTLM role hooks, defined with the NTLM context.
    bool ntlmCreate();
    void ntlmDestroy();
    bool ntlmHandshake();

    int32_t m_role;
    UniStr m_scheme;
    UniStr m_texts[6];
    UniLogger* m_logger;
    std::atomic<int32_t> m_lastError{0};
    uint32_t m_flags = 0;  // bit 0: expected peer name set
    int32_t m_peerCheck = PEER_CHECK_DEFAULT;
    UniStr m_expectedPeerName;
    AuthCertificate* m_sessionCertificate = nullptr;
    UniStr m_opaque;
    mutable UniMutex m_sessionLock;
    UniMutex m_writeLock;
    std::shared_ptr<SSL_CTX> m_context;
    int m_handshakeTimeoutMs = 0;  // of the handshake under way
    int m_stepResult = -1;         // of the last SSL_accept or SSL_connect
    int m_stepFd = -1;             // a stepped handshake's socket and its
    int m_stepFlags = -1;          // flags to restore, -1 when none
    SSL* m_ssl = nullptr;
    NtlmContext* m_ntlm = nullptr;
    AuthCertificate* m_ctxCertificate = nullptr;
    AuthCertificate* m_chainCertificate = nullptr;
    UniStr m_caFile;
    bool m_ntlmRole = false;
    std::atomic<bool> m_requestClientCertificate{false};
};
