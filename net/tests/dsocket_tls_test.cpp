#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/core/UniRef.h"
#include "net/auth/AuthCertificate.h"
#include "net/auth/AuthSSPI.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/sockets/DSocketTCPServer.h"
#include "net/sockets/ReaderDSocket.h"
#include "net/sockets/WriterDSocket.h"
#include "support/tls_support.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001u;

// Runs the server side of TLS on every accepted client and keeps the ones
// whose handshake succeeded.
class TlsAcceptor : public DSocketConnectionListener {
public:
    explicit TlsAcceptor(AuthCertificate* identity) : m_identity(identity) {}
    ~TlsAcceptor() override {
        for (auto* c : m_clients) c->release();
    }
    void onConnectionAccepted(DSocketTCPServer*, DSocketTCPClient* client) override {
        UniRef<AuthSSPI> session(new AuthSSPI(AuthSSPI::ROLE_SERVER, "TLS"));
        session->setClientCertificate(m_identity);
        client->setAuth(session.get());
        bool ok = session->handshake(client);
        std::lock_guard<std::mutex> g(m_mutex);
        if (ok) {
            client->addRef();
            m_clients.push_back(client);
        } else {
            ++failed;
        }
        m_cv.notify_all();
    }
    DSocketTCPClient* waitClient() {
        std::unique_lock<std::mutex> g(m_mutex);
        m_cv.wait_for(g, std::chrono::seconds(5), [&] { return !m_clients.empty() || failed > 0; });
        return m_clients.empty() ? nullptr : m_clients[0];
    }
    int failed = 0;

private:
    AuthCertificate* m_identity;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<DSocketTCPClient*> m_clients;
};

// Reads exactly n bytes (or until an error) through a reader.
std::string readBytes(ReaderDSocket* r, size_t n) {
    std::string got;
    char buf[16384];
    while (got.size() < n) {
        int k = r->read(buf, static_cast<int>(std::min(sizeof(buf), n - got.size())));
        if (k <= 0) break;
        got.append(buf, static_cast<size_t>(k));
    }
    return got;
}

}  // namespace

// Both ends are ours: a server socket whose accepted clients run the server
// side of TLS, and a client socket that verifies the server in connect.
TEST(DSocketTls, OurClientAndServerTalkThroughTheirStreams) {
    tls_test::TempDir dir;
    UniRef<AuthCertificate> identity(new AuthCertificate("localhost", 7, 30, 2048, 1, 2, 2));
    ASSERT_TRUE(identity->isValid());
    BIO* bio = BIO_new_file(dir.file("ours.pem").c_str(), "w");
    ASSERT_NE(bio, nullptr);
    PEM_write_bio_X509(bio, identity->getX509());
    BIO_free(bio);

    TlsAcceptor acceptor(identity.get());
    UniRef<DSocketTCPServer> server(new DSocketTCPServer());
    ASSERT_TRUE(server->bind(kLoopback, 0));
    ASSERT_TRUE(server->listen(&acceptor, 4, true));

    UniRef<DSocketTCPClient> client(new DSocketTCPClient());
    UniRef<AuthSSPI> session(new AuthSSPI(AuthSSPI::ROLE_CLIENT, "TLS", "localhost"));
    session->setCAFile(dir.file("ours.pem").c_str());
    client->setAuth(session.get());
    ASSERT_TRUE(client->connect("127.0.0.1", server->getLocalPort(), 5000)) << session->getLastErrorText();
    DSocketTCPClient* peer = acceptor.waitClient();
    ASSERT_NE(peer, nullptr);

    UniRef<WriterDSocket> cw(client->getWriter());
    UniRef<ReaderDSocket> cr(client->getReader());
    UniRef<WriterDSocket> pw(peer->getWriter());
    UniRef<ReaderDSocket> pr(peer->getReader());
    ASSERT_TRUE(cw && cr && pw && pr);
    cr->setTimeout(5000);
    pr->setTimeout(5000);

    // A large write spans many records; the peer reads it back in order
    // while answering on the same connection from its own thread.
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
    std::string echoed;
    std::thread echo([&] {
        std::string got = readBytes(pr.get(), big.size());
        echoed = got;
        pw->write(got.data(), static_cast<int>(got.size()));
    });
    EXPECT_EQ(cw->write(big.data(), static_cast<int>(big.size())), static_cast<int>(big.size()));
    std::string back = readBytes(cr.get(), big.size());
    echo.join();
    EXPECT_TRUE(echoed == big);
    EXPECT_TRUE(back == big);

    // Time-outs hold inside TLS as well.
    char b[16];
    cr->setTimeout(200);
    EXPECT_EQ(cr->read(b, sizeof(b)), AbstractByteStream::SOCKET_TIMEOUT);

    // The server side goes away without a TLS close: a read error, not a
    // clean end of file.
    peer->disconnect();
    cr->setTimeout(2000);
    EXPECT_EQ(cr->read(b, sizeof(b)), AbstractByteStream::SOCKET_READ);
    EXPECT_EQ(cr->getLastError(), AbstractByteStream::SOCKET_READ);
    server->stop();
}

TEST(DSocketTls, UntrustedServerFailsConnectAndClosesIt) {
    tls_test::TempDir dir;
    UniRef<AuthCertificate> identity(new AuthCertificate("localhost", 8, 30, 2048, 1, 2, 2));
    TlsAcceptor acceptor(identity.get());
    UniRef<DSocketTCPServer> server(new DSocketTCPServer());
    ASSERT_TRUE(server->bind(kLoopback, 0));
    ASSERT_TRUE(server->listen(&acceptor, 4, true));

    // The client trusts another certificate than the one the server shows.
    UniRef<AuthCertificate> other(new AuthCertificate("localhost", 9, 30, 2048, 1, 2, 2));
    BIO* bio = BIO_new_file(dir.file("other.pem").c_str(), "w");
    PEM_write_bio_X509(bio, other->getX509());
    BIO_free(bio);
    UniRef<DSocketTCPClient> client(new DSocketTCPClient());
    UniRef<AuthSSPI> session(new AuthSSPI(AuthSSPI::ROLE_CLIENT, "TLS", "localhost"));
    session->setCAFile(dir.file("other.pem").c_str());
    client->setAuth(session.get());
    EXPECT_FALSE(client->connect("127.0.0.1", server->getLocalPort(), 5000));
    EXPECT_EQ(client->getLastError(), DSocket::ERR_HANDSHAKE);
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(client->getDescriptor(), -1);
    EXPECT_EQ(client->getReader(), nullptr);
    acceptor.waitClient();
    server->stop();
}
