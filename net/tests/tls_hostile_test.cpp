// TLS against peers that stall the handshake: a listener that accepts and
// stays silent, one that answers the ClientHello with the first bytes of a
// ServerHello and stops, and a client that connects to our server and says
// nothing. Every client and server must give up within its own time-out and
// leave no descriptor behind.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/core/UniRef.h"
#include "base/tests/support/Wait.h"
#include "net/auth/AuthCertificate.h"
#include "net/auth/AuthSSPI.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/http/HttpAction.h"
#include "net/http/HttpGet.h"
#include "net/http/RFC2616Connection.h"
#include "net/tls/TlsContextCache.h"
#include "net/tests/support/fd_support.h"
#include "net/tests/support/tls_support.h"

namespace {

using Clock = std::chrono::steady_clock;
// What a loaded 2-core machine may add to a time-out.
constexpr long kMarginMs = 2500;

// A TLS server that never finishes a handshake, on 127.0.0.1.
class StallingPeer {
public:
    // SILENT accepts and then sends nothing; HALF_SERVER_HELLO reads one chunk of the ClientHello
    // and answers with a partial record. In both modes the accepted socket stays open, so the
    // client sees a live connection that never completes.
    enum Mode { SILENT, HALF_SERVER_HELLO };

    // listenLoopback fills m_port. The thread starts only when listening succeeded; otherwise
    // port() stays 0, which the tests check with ASSERT_GT.
    explicit StallingPeer(Mode mode) : m_mode(mode) {
        m_listen = tls_test::listenLoopback(m_port);
        if (m_listen >= 0) m_thread = std::thread([this] { loop(); });
    }
    // m_stop is set before the join, and the loop checks it at least every 20 ms between accepts,
    // or after a pending 5 s poll ends. The accepted descriptors are closed only after the join
    // because the thread fills m_accepted without a lock. Closing them here is what lets the
    // tests' descriptor counts return to their starting value.
    ~StallingPeer() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        for (int fd : m_accepted) ::close(fd);
        if (m_listen >= 0) ::close(m_listen);
    }
    int port() const { return m_port; }
    // Connections that have reached the stall.
    int stalled() const { return m_stalled.load(); }

private:
    // The 20 ms accept time-out keeps the stop flag polled. A failed or timed-out accept simply
    // retries. Accepted descriptors are kept rather than closed, so the client's handshake stalls
    // instead of failing on a closed connection.
    void loop() {
        while (!m_stop) {
            const int fd = tls_test::acceptWithTimeout(m_listen, 20);
            if (fd < 0) continue;
            m_accepted.push_back(fd);
            if (m_mode == HALF_SERVER_HELLO) {
                // Wait for the ClientHello, then the record header and the
                // start of a ServerHello, and nothing more.
                pollfd p{fd, POLLIN, 0};
                // If no ClientHello arrives within 5 s, nothing is sent, but the connection still
                // counts as stalled.
                if (poll(&p, 1, 5000) > 0) {
                    char hello[4096];
                    (void)!recv(fd, hello, sizeof hello, 0);
                    // These bytes are sent once and never followed by the rest, so the client has
                    // received a start and waits for more.
                    static const unsigned char part[] = {0x16, 0x03, 0x03, 0x00, 0x5a, 0x02, 0x00,
                                                         0x00, 0x56, 0x03, 0x03, 0x11, 0x22, 0x33};
                    (void)!send(fd, part, sizeof part, MSG_NOSIGNAL);
                }
            }
            // In HALF_SERVER_HELLO mode this is counted after the partial reply is sent, so
            // stalled() == 1 means the client is already waiting on the rest.
            ++m_stalled;
        }
    }

    Mode m_mode;
    int m_port = 0;
    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_stalled{0};
    std::vector<int> m_accepted;
    std::thread m_thread;
};

// Each test loops over kPeers so that both stall modes run under a SCOPED_TRACE label.
struct PeerCase {
    const char* name;
    StallingPeer::Mode mode;
};
const PeerCase kPeers[] = {{"silent listener", StallingPeer::SILENT},
                           {"half ServerHello", StallingPeer::HALF_SERVER_HELLO}};

// The client-role session carries the expected host name. Tests reach it again through getAuth()
// to set a CA file or to read its error.
UniRef<DSocketTCPClient> tlsClient(const char* host) {
    UniRef<DSocketTCPClient> client(new DSocketTCPClient());
    UniRef<AuthSSPI> session(new AuthSSPI(AuthSSPI::ROLE_CLIENT, "TLS", host));
    client->setAuth(session.get());
    return client;
}

// Ignores every message; these tests watch only the connection's state.
class NullListener : public RFC2616Listener {
public:
    void onMessage(RFC2616Connection*, const char*, int, uint32_t, int, uint32_t, int) override {}
};

// The TCP connect succeeds at once because the peer accepts, so the 400 ms passed to connect is
// what bounds the handshake. The lower bound of 350 allows for timer granularity. The same errors
// are expected from both modes.
TEST(TlsHandshakeBoundTest, SocketClientGivesUpWithinItsConnectTimeOut) {
    const int before = fd_test::openDescriptors();
    for (const PeerCase& c : kPeers) {
        SCOPED_TRACE(c.name);
        StallingPeer peer(c.mode);
        ASSERT_GT(peer.port(), 0);
        UniRef<DSocketTCPClient> client = tlsClient("localhost");
        const auto t0 = Clock::now();
        EXPECT_FALSE(client->connect("127.0.0.1", peer.port(), 400));
        const long took = msSince(t0);
        EXPECT_GE(took, 350);
        EXPECT_LT(took, 400 + kMarginMs);
        EXPECT_EQ(client->getLastError(), DSocket::ERR_HANDSHAKE);
        UniRef<AuthSSPI> session(client->getAuth());
        EXPECT_EQ(session->getLastError(), AuthSSPI::AUTH_ERR_SOCKET_RECV);
        EXPECT_STREQ(session->getLastErrorText(), "Socket recv failed");
        EXPECT_FALSE(client->isConnected());
        EXPECT_EQ(client->getDescriptor(), -1);
    }
    EXPECT_EQ(fd_test::openDescriptors(), before);
}

// Runs four clients on threads. Their checks are collected under a mutex and reported from the
// test thread after every join.
TEST(TlsHandshakeBoundTest, HttpClientsOverHttpsGiveUpWithinTheConnectTimeOut) {
    const int before = fd_test::openDescriptors();
    {
        // Both peers live in the inner scope, so their sockets are closed before the final
        // descriptor count.
        StallingPeer silent(StallingPeer::SILENT), half(StallingPeer::HALF_SERVER_HELLO);
        const std::string urls[] = {"https://127.0.0.1:" + std::to_string(silent.port()) + "/x",
                                    "https://127.0.0.1:" + std::to_string(half.port()) + "/x"};
        // All four at once: each waits out the same five seconds.
        std::vector<std::thread> clients;
        std::mutex mutex;
        std::vector<std::string> failures;
        auto expect = [&](bool ok, const std::string& what) {
            if (ok) return;
            std::lock_guard<std::mutex> lock(mutex);
            failures.push_back(what);
        };
        for (const std::string& url : urls) {
            clients.emplace_back([&, url] {
                UniRef<HttpGetListener> sink(new HttpGetListener());
                HttpGet get(Url(url.c_str()), sink.get());
                const auto t0 = Clock::now();
                // The bound checked is HttpGet::CONNECT_TIMEOUT_MS plus the margin, not the value
                // passed to execute.
                const int rc = get.execute(1000);
                const long took = msSince(t0);
                expect(rc == HttpGet::ERR_CONNECT, "HttpGet " + url + " rc " + std::to_string(rc));
                expect(took < HttpGet::CONNECT_TIMEOUT_MS + kMarginMs, "HttpGet " + url + " took " + std::to_string(took));
            });
            clients.emplace_back([&, url] {
                UrlList list;
                list.add(url.c_str());
                HttpAction action(list);
                const auto t0 = Clock::now();
                HttpActionResult* result = action.execute(1000, 1000, 1, -1);
                const long took = msSince(t0);
                expect(result && result->isError(), "HttpAction " + url + " no error");
                // The expected text wraps the session's own "Socket recv failed" message inside
                // the connect error.
                const std::string text = result ? result->getValue("errorDescription").c_str() : "";
                expect(text == "Cannot connect to server (AuthSSPI: Socket recv failed)", "HttpAction text " + text);
                expect(took < HttpAction::CONNECT_TIMEOUT_MS + kMarginMs,
                       "HttpAction " + url + " took " + std::to_string(took));
            });
        }
        for (auto& t : clients) t.join();
        for (const std::string& f : failures) ADD_FAILURE() << f;
    }
    EXPECT_EQ(fd_test::openDescriptors(), before);
}

// Closes the connection while its handshake is stalled, and expects close to return without
// waiting for the handshake time-out.
TEST(TlsHandshakeBoundTest, StreamConnectionClosesWithoutWaitingOutTheHandshake) {
    const int before = fd_test::openDescriptors();
    for (const PeerCase& c : kPeers) {
        SCOPED_TRACE(c.name);
        StallingPeer peer(c.mode);
        NullListener listener;
        UniRef<DSocketTCPClient> socket = tlsClient("localhost");
        auto* connection = new RFC2616Connection(&listener, socket.get(), 0x7F000001, peer.port());
        ASSERT_TRUE(connection->start());
        // Waiting for the peer's stall count ensures that close() interrupts a handshake already
        // in progress.
        ASSERT_TRUE(waitFor([&] { return peer.stalled() == 1; }));
        // Far less than the five seconds the handshake may take; what is
        // left is local work (a first TLS context under a sanitizer).
        const auto t0 = Clock::now();
        connection->close();
        EXPECT_LT(msSince(t0), kMarginMs);
        // If the margin were not shorter than the connect time-out, the timing check above could
        // pass even after a full wait.
        EXPECT_LT(kMarginMs, RFC2616Connection::kConnectTimeoutMs);
        EXPECT_TRUE(connection->isClosing());
        connection->release();
    }
    EXPECT_EQ(fd_test::openDescriptors(), before);
}

// No close here: the connection must end on its own once RFC2616Connection::kConnectTimeoutMs has
// passed. That is checked from below with 100 ms slack and from above with the margin.
TEST(TlsHandshakeBoundTest, StreamConnectionLeftAloneEndsAtItsConnectTimeOut) {
    const int before = fd_test::openDescriptors();
    {
        StallingPeer peer(StallingPeer::HALF_SERVER_HELLO);
        NullListener listener;
        UniRef<DSocketTCPClient> socket = tlsClient("localhost");
        auto* connection = new RFC2616Connection(&listener, socket.get(), 0x7F000001, peer.port());
        const auto t0 = Clock::now();
        ASSERT_TRUE(connection->start());
        EXPECT_TRUE(waitFor([&] { return connection->isClosing(); },
                            RFC2616Connection::kConnectTimeoutMs + kMarginMs));
        EXPECT_GE(msSince(t0), RFC2616Connection::kConnectTimeoutMs - 100);
        EXPECT_EQ(socket->getLastError(), DSocket::ERR_HANDSHAKE);
        connection->release();
    }
    EXPECT_EQ(fd_test::openDescriptors(), before);
}

// The identity is created before the descriptor count is taken, so anything it keeps open is not
// counted as a leak.
TEST(TlsHandshakeBoundTest, ServerGivesUpOnASilentClient) {
    UniRef<AuthCertificate> identity(new AuthCertificate("localhost", 1, 1, 2048, 1, 2, 4));
    const int before = fd_test::openDescriptors();
    {
        int port = 0;
        const int listenFd = tls_test::listenLoopback(port);
        ASSERT_GE(listenFd, 0);
        // The connected socket sends nothing, so the server's handshake waits for a ClientHello
        // that never comes.
        const int silent = tls_test::connectLoopback(port);  // says nothing
        ASSERT_GE(silent, 0);
        const int accepted = tls_test::acceptWithTimeout(listenFd, 2000);
        ASSERT_GE(accepted, 0);
        UniRef<DSocketTCPClient> client(new DSocketTCPClient(accepted));
        client->markAccepted(0x7F000001, port, 0x7F000001, 1);
        UniRef<AuthSSPI> session(new AuthSSPI(AuthSSPI::ROLE_SERVER, "TLS"));
        session->setClientCertificate(identity.get());
        // No receive time-out on the socket: the accept time-out alone bounds it.
        const auto t0 = Clock::now();
        // The 300 ms passed to handshake is the only bound; the result must be a receive failure,
        // and the socket must be closed and its descriptor cleared.
        EXPECT_FALSE(session->handshake(client.get(), 300));
        const long took = msSince(t0);
        EXPECT_GE(took, 250);
        EXPECT_LT(took, 300 + kMarginMs);
        EXPECT_EQ(session->getLastError(), AuthSSPI::AUTH_ERR_SOCKET_RECV);
        EXPECT_FALSE(client->isConnected());
        EXPECT_EQ(client->getDescriptor(), -1);
        // The peer sees the connection closed.
        EXPECT_EQ(tls_test::readAll(silent, 2000), "");
        ::close(silent);
        ::close(listenFd);
    }
    EXPECT_EQ(fd_test::openDescriptors(), before);
}

// s_server is told to accept exactly three connections, matching the three handshakes below. The
// cache is cleared first, so its size counts only this test's contexts.
TEST(TlsContextSharingTest, SessionsOfOneConfigurationShareOneContext) {
    tls_test::TempDir dir;
    ASSERT_TRUE(tls_test::makeCA(dir, "ca"));
    ASSERT_TRUE(tls_test::makeLeaf(dir, "server", "ca", "localhost", "DNS:localhost"));
    tls_test::OpenSSLProcess server;
    const int port = tls_test::startServerOnFreePort(server, dir, "server", {"-naccept", "3"});
    ASSERT_GT(port, 0);
    TlsContextCache::clear();

    // Each call builds a fresh client and session and disconnects before returning, so every
    // handshake uses a new connection.
    auto handshake = [&](const std::string& caFile) {
        UniRef<DSocketTCPClient> client = tlsClient("localhost");
        UniRef<AuthSSPI> session(client->getAuth());
        session->setCAFile(caFile.c_str());
        // 3000 ms bounds the connect and handshake to the real s_server.
        const bool ok = client->connect("127.0.0.1", port, 3000);
        client->disconnect();
        return ok;
    };
    EXPECT_TRUE(handshake(dir.file("ca.pem")));
    EXPECT_TRUE(handshake(dir.file("ca.pem")));
    EXPECT_EQ(TlsContextCache::size(), 1);
    // Another trust configuration is another context; the failure stays a
    // failure however contexts are shared.
    ASSERT_TRUE(tls_test::makeCA(dir, "other"));
    // The server certificate was not signed by "other", so verification fails. The cache still
    // gains a second context for this second trust configuration.
    EXPECT_FALSE(handshake(dir.file("other.pem")));
    EXPECT_EQ(TlsContextCache::size(), 2);

    // Server role: one context per certificate, whatever the session.
    UniRef<AuthCertificate> identity(new AuthCertificate("localhost", 1, 1, 2048, 1, 2, 4));
    // Two server sessions with the same certificate add one context between them, taking the count
    // from 2 to 3.
    for (int i = 0; i < 2; ++i) {
        AuthSSPI s(AuthSSPI::ROLE_SERVER, "TLS");
        EXPECT_TRUE(s.setCertificate(identity.get(), nullptr));
    }
    EXPECT_EQ(TlsContextCache::size(), 3);
}

}  // namespace
