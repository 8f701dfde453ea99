/*
 * SipLink builds a loopback TCP pair: a server on an ephemeral port accepts while a client thread
 * connects, and onConnectionAccepted keeps the accepted socket. When secure, both ends run TLS
 * with one shared self-signed certificate whose PEM file the client trusts. The accepted end is
 * wrapped in a SIPRFC2616Connection that delivers to rx. send and receive use the peer end, and
 * pump drives the connection's reads.
 */
#include "sip/tests/support/SipLink.h"

#include <openssl/pem.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "net/auth/AuthCertificate.h"
#include "net/auth/AuthSSPI.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/sockets/DSocketTCPServer.h"
#include "net/sockets/ReaderDSocket.h"
#include "net/sockets/WriterDSocket.h"
#include "base/tests/support/TempDir.h"

namespace sip_test {

namespace {

constexpr uint32_t kLoop = 0x7F000001;

// A self-signed server certificate and the PEM file the peer trusts.
struct TlsMaterial {
    TlsMaterial() {
        cert = new AuthCertificate("localhost", 0, 30, 2048, AuthCertificate::CERT_ENC_X509_ASN,
                                   AuthCertificate::KEY_TYPE_RSA, AuthCertificate::FP_SHA256);
        caFile = dir / "server.pem";
        // If the file cannot be opened, no CA file exists and the client cannot verify the server.
        if (FILE* f = std::fopen(caFile.c_str(), "w")) {
            PEM_write_X509(f, cert->getX509());
            std::fclose(f);
        }
    }
    TempDir dir;
    AuthCertificate* cert;
    std::string caFile;
};

TlsMaterial& tls() {
    // An object, not a leaked pointer: its folder goes at exit.
    static TlsMaterial m;
    return m;
}

}  // namespace

SipLink::SipLink(bool secure) : m_secure(secure) {
    m_server = new DSocketTCPServer();
    // On failure the constructor returns with conn null, so ok() is false.
    if (!m_server->bind(kLoop, 0) || !m_server->listen(this, 4, false)) return;
    peer = new DSocketTCPClient();
    if (secure) {
        auto* session = new AuthSSPI(AuthSSPI::ROLE_CLIENT, "TLS", "localhost");
        session->setCAFile(tls().caFile.c_str());
        peer->setAuth(session);
        session->release();
    }
    bool connected = false;
    // The connect runs on a thread because accept blocks this one. Both are limited to 5000 ms.
    std::thread client([&] { connected = peer->connect("127.0.0.1", m_server->getLocalPort(), 5000); });
    bool accepted = m_server->accept(5000) && m_accepted;
    if (accepted && secure) {
        auto* session = new AuthSSPI(AuthSSPI::ROLE_SERVER, "TLS");
        session->setCertificate(tls().cert, nullptr);
        m_accepted->setAuth(session);
        // The server handshake runs while the client thread does its side. The join comes after
        // it.
        accepted = session->handshake(m_accepted);
        session->release();
    }
    client.join();
    if (!accepted || !connected) return;
    peer->setNoDelay(true);  // a cut stream arrives as cut, without waiting for acks
    m_writer = peer->getWriter();
    m_reader = peer->getReader();
    if (m_writer) m_writer->setTimeout(2000);
    // conn is made last, so ok() holds only when every earlier step succeeded.
    conn = new SIPRFC2616Connection(&rx, m_accepted);
}

SipLink::~SipLink() {
    if (conn) conn->release();
    if (m_writer) m_writer->release();
    if (m_reader) m_reader->release();
    if (peer) {
        peer->disconnect();
        peer->release();
    }
    if (m_accepted) m_accepted->release();
    m_server->stop();
    m_server->release();
}

void SipLink::onConnectionAccepted(DSocketTCPServer*, DSocketTCPClient* client) {
    // Takes its own reference, which the destructor releases.
    client->addRef();
    m_accepted = client;
}

bool SipLink::send(const std::string& bytes) {
    return m_writer && m_writer->write(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

bool SipLink::pump(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Requires ok(), since conn is used unchecked.
        if (done() || conn->isClosing()) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // Each wait is at most 20 ms, so done() and the deadline are checked often. It reads only
        // when the wait returns 0.
        if (ReaderDSocket::waitReadable(m_accepted, static_cast<int>(std::min<long>(20, left.count()))) == 0)
            conn->readAvailable();
    }
    return done();
}

std::string SipLink::receive(size_t n, int ms) {
    std::string out;
    if (!m_reader) return out;
    // A short read timeout lets the loop check its deadline. A timeout continues, and any other
    // non-positive result stops. Output may exceed n by up to one buffer.
    m_reader->setTimeout(50);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
        int r = m_reader->read(buf, sizeof(buf));
        if (r > 0)
            out.append(buf, static_cast<size_t>(r));
        else if (r != Reader::SOCKET_TIMEOUT)
            break;
    }
    return out;
}

void SipLink::closePeer() {
    // Only disconnects. The destructor still releases peer.
    if (peer) peer->disconnect();
}

}  // namespace sip_test
