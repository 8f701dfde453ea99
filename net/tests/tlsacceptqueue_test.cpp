// TLS handshakes of accepted connections away from the accept thread: a
// bounded set under way at once, each with its deadline, none waiting on
// another; our own client and server on loopback.

#include "net/tls/TlsAcceptQueue.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/core/UniRef.h"
#include "base/logging/UniLogLimiter.h"
#include "base/tests/support/Inbox.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "net/auth/AuthCertificate.h"
#include "net/auth/AuthSSPI.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/sockets/DSocketTCPServer.h"
#include "support/tls_support.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001u;

struct Outcome {
    bool ok;
    int error;
    int remotePort;
};

// A TLS server whose listener hands every connection to the queue.
class Server : public DSocketConnectionListener {
public:
    Server(int maxHandshakes, int timeoutMs)
        : identity(new AuthCertificate("localhost", 9, 30, 2048, 1, 2, 2)),
          queue(
              [this](DSocketTCPClient* client, AuthSSPI* session, bool ok) {
                  outcomes.add(Outcome{ok, session->getLastError(), client->getRemotePort()});
              },
              maxHandshakes),
          m_timeoutMs(timeoutMs) {}
    ~Server() override {
        if (socket) socket->stop();
        queue.stop();
    }
    void start() {
        ASSERT_TRUE(queue.start());
        socket.reset(new DSocketTCPServer());
        ASSERT_TRUE(socket->bind(kLoopback, 0));
        ASSERT_TRUE(socket->listen(this, 64, true));
    }
    void onConnectionAccepted(DSocketTCPServer*, DSocketTCPClient* client) override {
        UniRef<AuthSSPI> session(new AuthSSPI(AuthSSPI::ROLE_SERVER, "TLS"));
        session->setClientCertificate(identity.get());
        client->setAuth(session.get());
        if (!queue.add(client, session.get(), m_timeoutMs)) client->disconnect();
        // Counted once queued: a count of pending handshakes read after
        // this one includes it.
        ++accepted;
    }
    int port() const { return socket->getLocalPort(); }

    UniRef<AuthCertificate> identity;
    TlsAcceptQueue queue;
    UniRef<DSocketTCPServer> socket;
    Inbox<Outcome> outcomes;
    std::atomic<int> accepted{0};

private:
    const int m_timeoutMs;
};

// Our TLS client trusting the server's own certificate; true on a handshake.
bool connectClient(Server& server, const tls_test::TempDir& dir, int timeoutMs = 5000) {
    const std::string ca = dir.file("server.pem");
    if (access(ca.c_str(), R_OK) != 0) {
        BIO* bio = BIO_new_file(ca.c_str(), "w");
        PEM_write_bio_X509(bio, server.identity->getX509());
        BIO_free(bio);
    }
    UniRef<DSocketTCPClient> client(new DSocketTCPClient());
    UniRef<AuthSSPI> session(new AuthSSPI(AuthSSPI::ROLE_CLIENT, "TLS", "localhost"));
    session->setCAFile(ca.c_str());
    client->setAuth(session.get());
    const bool ok = client->connect("127.0.0.1", server.port(), timeoutMs);
    client->disconnect();
    return ok;
}

}  // namespace

TEST(TlsAcceptQueue, SilentFloodTakesNoSlotFromARealClient) {
    tls_test::TempDir dir;
    Server server(4, 5000);
    server.start();
    std::vector<int> silent;
    for (int i = 0; i < 10; ++i) {
        silent.push_back(tls_test::connectLoopback(server.port()));
        ASSERT_GE(silent.back(), 0);
    }
    ASSERT_TRUE(waitFor([&] { return server.accepted == 10 && server.queue.getPending() == 4; }, 5000));
    // Six of the silent ones made room for the later ones.
    EXPECT_EQ(server.queue.getEvictedCount(), 6u);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(connectClient(server, dir));
    EXPECT_LT(msSince(begin), 2000);
    ASSERT_TRUE(server.outcomes.waitFor(1));
    EXPECT_TRUE(server.outcomes.all()[0].ok);
    EXPECT_EQ(server.queue.getEvictedCount(), 7u);
    // Evicted connections were closed: their peers read the end.
    int closed = 0;
    for (int fd : silent) closed += tls_test::readAll(fd, 100).empty() ? 1 : 0;
    EXPECT_EQ(closed, 10);
    for (int fd : silent) close(fd);
}

TEST(TlsAcceptQueue, EachHandshakeHasItsOwnDeadline) {
    tls_test::TempDir dir;
    Server server(8, 300);
    server.start();
    const int silent = tls_test::connectLoopback(server.port());
    ASSERT_GE(silent, 0);
    const auto begin = std::chrono::steady_clock::now();
    // Meanwhile a real client passes.
    EXPECT_TRUE(connectClient(server, dir));
    ASSERT_TRUE(server.outcomes.waitFor(2));
    const Outcome first = server.outcomes.all()[0], second = server.outcomes.all()[1];
    EXPECT_TRUE(first.ok);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.error, AuthSSPI::AUTH_ERR_SOCKET_RECV);
    const long took = msSince(begin);
    EXPECT_GE(took, 290);
    EXPECT_LT(took, 3000);
    EXPECT_EQ(tls_test::readAll(silent, 2000), "");
    close(silent);
    EXPECT_TRUE(waitFor([&] { return server.queue.getPending() == 0; }, 2000));
}

// Every stalled handshake is the peer's doing, as many as it opens
// connections: told a few times, not once each.
TEST(TlsAcceptQueue, AFloodOfStalledHandshakesIsToldAFewTimes) {
    LoggersCapture logs({"raderudiravuv.AuthSSPI"});
    Server server(4, 200);
    server.start();
    constexpr int kSilent = 20;
    std::vector<int> silent;
    for (int i = 0; i < kSilent; ++i) {
        silent.push_back(tls_test::connectLoopback(server.port()));
        ASSERT_GE(silent.back(), 0);
    }
    // Each ends by its deadline or makes room for a later one.
    ASSERT_TRUE(waitFor([&] { return server.outcomes.count() + server.queue.getEvictedCount() == kSilent; }, 10000));
    // The budget is the process's: earlier stalls may have used it.
    EXPECT_LE(logs.count("TLS handshake with no answer within"), UniLogLimiter::kBurst);
    for (int fd : silent) close(fd);
}

TEST(TlsAcceptQueue, StopClosesWhatIsUnderWayAndRefusesMore) {
    Server server(8, 10000);
    server.start();
    const int silent = tls_test::connectLoopback(server.port());
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(waitFor([&] { return server.queue.getPending() == 1; }, 5000));
    server.queue.stop();
    EXPECT_EQ(tls_test::readAll(silent, 2000), "");
    close(silent);
    EXPECT_EQ(server.outcomes.count(), 0u);
    UniRef<DSocketTCPClient> late(new DSocketTCPClient());
    UniRef<AuthSSPI> session(new AuthSSPI(AuthSSPI::ROLE_SERVER, "TLS"));
    EXPECT_FALSE(server.queue.add(late.get(), session.get(), 1000));
    // Started again, it serves again.
    ASSERT_TRUE(server.queue.start());
    tls_test::TempDir dir;
    EXPECT_TRUE(connectClient(server, dir));
}
