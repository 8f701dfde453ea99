/*
 * Runs AuthSSPI in TLS mode against real loopback sockets and, in most tests, against openssl
 * s_server or s_client child processes driven through OpenSSLProcess. The suite set-up creates a
 * temporary directory with a trusted CA, a rogue CA and leaf certificates for each. It also writes
 * the engine-made identity s_ours to ours.pem so that peers can trust it. A typical test starts a
 * peer, connects over TCP, builds a session, configures its CA file, expected name or pinned
 * certificate, and calls handshake with an AuthSocketInfo. It then moves data with sslRead and
 * sslWrite. OpenSSLHelper settings are process-wide, so TearDown resets them after every test.
 */
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/core/UniRef.h"
#include "base/tests/support/LogCapture.h"
#include "net/auth/AuthCertificate.h"
#include "net/auth/AuthSSPI.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/sockets/ReaderDSocket.h"
#include "net/sockets/WriterDSocket.h"
#include "net/tls/OpenSSLHelper.h"
#include "support/tls_support.h"

using tls_test::OpenSSLProcess;
using tls_test::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

// Describes a connected, blocking TCP client descriptor to handshake, sslRead and sslWrite. Tests
// change single fields to build the invalid cases.
AuthSocketInfo tcpInfo(int fd) {
    AuthSocketInfo info;
    info.fd = fd;
    info.typeCode = AuthSSPI::SOCKET_TYPE_TCP_CLIENT;
    info.connected = true;
    info.blocking = true;
    return info;
}

// Owns one descriptor and closes it on destruction. Copying is deleted so that only one owner ever
// closes it. Setting fd to -1 hands the descriptor off without closing it.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Builds an empty AuthCertificate, then loads the file's PEM text into it. The load result is not
// checked here, and callers see any failure through later calls.
UniRef<AuthCertificate> loadPem(const std::string& path) {
    std::string pem = tls_test::readFile(path);
    UniRef<AuthCertificate> c(new AuthCertificate(static_cast<const void*>(nullptr), 1, 1));
    c->load(pem.data(), static_cast<int>(pem.size()), AuthCertificate::CERT_ENC_PEM);
    return c;
}

// Reads through the session until text has arrived (or an error/time-out).
std::string readUntil(AuthSSPI& s, const AuthSocketInfo& info, const std::string& text,
                      int timeoutMs = 5000) {
    // Each read waits at most 500 ms. A time-out just loops again until the deadline, while end of
    // file or any other error stops the loop. The text gathered so far is returned, even if it is
    // partial.
    std::string got;
    char buf[4096];
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.find(text) == std::string::npos && Clock::now() < deadline) {
        int n = s.sslRead(info, buf, sizeof buf, 500);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        else if (n != AuthSSPI::READ_TIMEOUT) break;
    }
    return got;
}

}  // namespace

class AuthSSPITlsTest : public ::testing::Test {
protected:
    // Runs once for the whole suite. The rogue CA and its leaf use the same host names as the real
    // ones, so only the chain of trust tells them apart.
    static void SetUpTestSuite() {
        s_dir = new TempDir();
        ASSERT_TRUE(tls_test::makeCA(*s_dir, "ca"));
        ASSERT_TRUE(tls_test::makeCA(*s_dir, "rogue"));
        ASSERT_TRUE(tls_test::makeLeaf(*s_dir, "server", "ca", "localhost", "DNS:localhost,IP:127.0.0.1"));
        ASSERT_TRUE(tls_test::makeLeaf(*s_dir, "rogue_server", "rogue", "localhost",
                                       "DNS:localhost,IP:127.0.0.1"));
        // Our own server identity, as the engine makes it.
        s_ours = new AuthCertificate("localhost", 42, 365, 1024, 1, 2, 2);
        ASSERT_TRUE(s_ours->isValid());
        // Only the certificate is written, not its key. s_client reads this file as its CA file to
        // verify the engine's server.
        BIO* bio = BIO_new_file(s_dir->file("ours.pem").c_str(), "w");
        PEM_write_bio_X509(bio, s_ours->getX509());
        BIO_free(bio);
    }
    // Releases the engine's certificate and deletes the temporary directory along with the
    // generated files.
    static void TearDownTestSuite() {
        if (s_ours) s_ours->release();
        s_ours = nullptr;
        delete s_dir;
        s_dir = nullptr;
    }
    // The allow-any-server flag and the CA file belong to the whole process. Resetting them after
    // every test stops one test's setting from changing the next test's handshakes.
    void TearDown() override {
        OpenSSLHelper::setAllowAnyServer(false);
        OpenSSLHelper::setCAFile(nullptr);
    }

    static std::string file(const std::string& name) { return s_dir->file(name); }

    // s_server with certName; a client connected to it over TCP (not yet TLS).
    bool startServerAndConnect(OpenSSLProcess& server, Fd& fd, const std::string& certName,
                               const std::vector<std::string>& extra = {}) {
        // The caller's Fd receives the descriptor, so it is closed even when a later step fails.
        int port = tls_test::startServerOnFreePort(server, *s_dir, certName, extra);
        if (port <= 0) return false;
        fd.fd = tls_test::connectLoopback(port);
        if (fd.fd < 0) return false;
        tls_test::setReceiveTimeout(fd.fd, 5000);  // a stuck handshake must not hang the test
        return true;
    }

    // A client session trusting the test CA, connected and handshaken to s_server.
    UniRef<AuthSSPI> connectedClient(OpenSSLProcess& server, Fd& fd) {
        if (!startServerAndConnect(server, fd, "server")) return {};
        UniRef<AuthSSPI> s(new AuthSSPI(AuthSSPI::ROLE_CLIENT, "TLS", "localhost"));
        s->setCAFile(file("ca.pem").c_str());
        if (!s->handshake(tcpInfo(fd.fd))) return {};
        return s;
    }

    // Built once in SetUpTestSuite and shared by every test in the suite.
    static TempDir* s_dir;
    static AuthCertificate* s_ours;
};

TempDir* AuthSSPITlsTest::s_dir = nullptr;
AuthCertificate* AuthSSPITlsTest::s_ours = nullptr;

// First in the program: nothing has set up OpenSSL before.
TEST(OpenSSLHelperTest, InitializesOnceAndSaysSo) {
    // Three sessions in both roles, one of them created on a second thread, may each start OpenSSL
    // set-up. The log must show "SSL initialized." exactly once, and a later init() call returns
    // false because the work is already done.
    LoggersCapture log({"raderudiravuv.OpenSSLHelper"}, UniLogger::INFO);
    {
        UniRef<AuthSSPI> a(new AuthSSPI(AuthSSPI::ROLE_CLIENT, "TLS"));
        UniRef<AuthSSPI> b(new AuthSSPI(AuthSSPI::ROLE_SERVER, "TLS"));
        std::thread t([] { UniRef<AuthSSPI> c(new AuthSSPI(AuthSSPI::ROLE_CLIENT, "TLS")); });
        t.join();
    }
    EXPECT_FALSE(OpenSSLHelper::init());
    EXPECT_EQ(log.count("SSL initialized."), 1) << log.all();
}

TEST(AuthSSPIErrorsTest, TextsAndOpenSSLErrorMapping) {
    struct {
        int code;
        const char* text;
    } texts[] = {
        {0, "No Error"},
        {-1, "Generic auth error"},
        {-12, "Socket recv failed"},
        {-27, "The CN name of the certificate does not match the passed value"},
        {-32, "The incoming server certificate is not the expected one"},
        {-33, "Socket is NULL"},
        {-37, "Inserting client CA certificate into OSSL context failed"},
        {-38, "Unknown auth error"},
        {-40, "Unknown auth error"},
        {1, "Unknown auth error"},
    };
    // Codes from -38 downward, and positive codes, fall back to "Unknown auth error".
    for (const auto& t : texts) EXPECT_STREQ(AuthSSPI::getErrorText(t.code), t.text) << t.code;

    struct {
        int sslError;
        int code;
    } map[] = {{0, 0}, {1, -1}, {2, -12}, {3, -11}, {4, -2}, {5, -1}, {6, -1}, {7, -1}, {8, -1}, {42, -1}};
    // The sslError values follow OpenSSL's SSL_get_error numbering. Only 0, 2, 3 and 4 get their
    // own codes, and every other value, including the out-of-range 42, maps to -1.
    for (const auto& m : map) EXPECT_EQ(AuthSSPI::mapErrorIndex(m.sslError), m.code) << m.sslError;

    // A session that has done nothing reports error 0 and the matching text.
    AuthSSPI s(AuthSSPI::ROLE_CLIENT, "TLS");
    EXPECT_EQ(s.getLastError(), 0);
    EXPECT_STREQ(s.getLastErrorText(), "No Error");
}

TEST(AuthSSPIErrorsTest, HandshakePreconditions) {
    int sv[2];
    // The socket pair gives a real connected descriptor with no TLS peer behind it. Each case must
    // be rejected before any TLS traffic takes place.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Fd a(sv[0]), b(sv[1]);

    AuthSocketInfo noFd = tcpInfo(-1);
    AuthSocketInfo udp = tcpInfo(a.fd);
    udp.typeCode = AuthSSPI::SOCKET_TYPE_UDP;
    AuthSocketInfo notConnected = tcpInfo(a.fd);
    notConnected.connected = false;
    struct {
        const char* name;
        const AuthSocketInfo* info;
        int error;
    } cases[] = {
        {"null socket", nullptr, -33},
        {"no descriptor", &noFd, -33},
        {"datagram socket", &udp, -3},
        {"not connected", &notConnected, -34},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthSSPI s(AuthSSPI::ROLE_CLIENT, "TLS", "localhost");
        // The cast selects the DSocket* overload for the null case. The other cases pass an
        // AuthSocketInfo.
        bool ok = c.info ? s.handshake(*c.info) : s.handshake(static_cast<DSocket*>(nullptr));
        EXPECT_FALSE(ok);
        EXPECT_EQ(s.getLastError(), c.error);
        // A session that never got going, or failed, reads and writes nothing.
        char buf[8];
        EXPECT_EQ(s.sslRead(tcpInfo(a.fd), buf, sizeof buf), -1);
        EXPECT_EQ(s.sslWrite(tcpInfo(a.fd), "x", 1), -1);
    }
    // A session that never ran a handshake refuses reads and writes and has no peer certificate.
    AuthSSPI fresh(AuthSSPI::ROLE_CLIENT, "TLS");
    char buf[8];
    EXPECT_EQ(fresh.sslRead(tcpInfo(a.fd), buf, sizeof buf), -1);
    EXPECT_EQ(fresh.sslWrite(tcpInfo(a.fd), "x", 1), -1);
    EXPECT_EQ(fresh.getPeerCertificate(), nullptr);
}

TEST_F(AuthSSPITlsTest, SetCertificateReportsWhatCannotBeInstalled) {
    AuthSSPI s(AuthSSPI::ROLE_SERVER, "TLS");
    // A certificate loaded from a PEM file that holds no key cannot serve, so the call fails with
    // AUTH_ERR_SERVER_KEY.
    UniRef<AuthCertificate> noKey = loadPem(file("server.pem"));
    EXPECT_FALSE(s.setCertificate(noKey.get(), nullptr));
    EXPECT_EQ(s.getLastError(), AuthSSPI::AUTH_ERR_SERVER_KEY);

    AuthSSPI t(AuthSSPI::ROLE_SERVER, "TLS");
    UniRef<AuthCertificate> chain = loadPem(file("ca.pem"));
    // The engine-made identity with a PEM chain installs cleanly. Passing two nulls is also
    // accepted.
    EXPECT_TRUE(t.setCertificate(s_ours, chain.get()));
    EXPECT_EQ(t.getLastError(), 0);
    EXPECT_TRUE(t.setCertificate(nullptr, nullptr));
    // A chain object made with different constructor arguments cannot be added as a client CA, so
    // the call fails with AUTH_ERR_CLIENT_CA_CERT.
    AuthCertificate pkcs7Like(static_cast<const void*>(nullptr), 2, 1);
    EXPECT_FALSE(t.setCertificate(nullptr, &pkcs7Like));
    EXPECT_EQ(t.getLastError(), AuthSSPI::AUTH_ERR_CLIENT_CA_CERT);
}

TEST_F(AuthSSPITlsTest, ClientVerifiesServerAndExchangesData) {
    OpenSSLProcess server;
    Fd fd;
    UniRef<AuthSSPI> s = connectedClient(server, fd);
    ASSERT_TRUE(s) << server.output();
    AuthSocketInfo info = tcpInfo(fd.fd);

    const std::string hello = "REGISTER sip:example.com SIP/2.0\r\n\r\n";
    // s_server prints what it receives to its output, and text written to its stdin is sent back
    // to the client. The test checks both directions this way.
    EXPECT_EQ(s->sslWrite(info, hello.data(), static_cast<int>(hello.size())), static_cast<int>(hello.size()));
    EXPECT_TRUE(server.waitOutput("REGISTER sip:example.com", 5000)) << server.output();

    ASSERT_TRUE(server.writeStdin("SIP/2.0 200 OK\n"));
    EXPECT_NE(readUntil(*s, info, "200 OK\n").find("SIP/2.0 200 OK\n"), std::string::npos);

    // The UniRef takes over the returned peer certificate, which must be the server's own
    // certificate, with common name localhost.
    UniRef<AuthCertificate> peer(s->getPeerCertificate());
    ASSERT_TRUE(peer);
    EXPECT_STREQ(peer->getCommonName().c_str(), "localhost");
    EXPECT_TRUE(peer->matches(loadPem(file("server.pem")).get()));
    EXPECT_EQ(s->getLastError(), 0);
}

TEST_F(AuthSSPITlsTest, ClientRefusesServersItCannotVerify) {
    struct Case {
        const char* name;
        const char* serverCert;
        const char* host;
        const char* expectedPeerName;  // null: not set
        const char* caFile;            // null: the system store
        const char* pinned;            // certificate file, "ours", "invalid" or null
        int peerCheck;
        bool allowAny;
        bool ok;
        int error;
    } cases[] = {
        {"trusted chain and host", "server", "localhost", nullptr, "ca", nullptr, 0, false, true, 0},
        {"address as host", "server", "127.0.0.1", nullptr, "ca", nullptr, 0, false, true, 0},
        {"expected name wins over host", "server", "wrong.example", "localhost", "ca", nullptr, 0, false, true, 0},
        {"wrong host", "server", "other.example", nullptr, "ca", nullptr, 0, false, false, -27},
        {"wrong expected name", "server", "localhost", "other.example", "ca", nullptr, 0, false, false, -27},
        {"wrong address", "server", "127.0.0.2", nullptr, "ca", nullptr, 0, false, false, -27},
        {"no host name", "server", "", nullptr, "ca", nullptr, 0, false, false, -15},
        {"untrusted CA", "rogue_server", "localhost", nullptr, "ca", nullptr, 0, false, false, -18},
        {"CA not in system store", "server", "localhost", nullptr, nullptr, nullptr, 0, false, false, -18},
        {"pinned and matching", "server", "localhost", nullptr, "ca", "server", 0, false, true, 0},
        {"pinned other certificate", "server", "localhost", nullptr, "ca", "rogue_server", 0, false, false, -1},
        {"pinned invalid certificate", "server", "localhost", nullptr, "ca", "invalid", 0, false, false, -32},
        {"pin does not replace the chain", "rogue_server", "localhost", nullptr, "ca", "rogue_server", 0, false, false, -18},
        {"any server without the setting", "rogue_server", "localhost", nullptr, "ca", nullptr, 0x7fffffff, false, false, -18},
        {"any server with the setting", "rogue_server", "nobody.example", nullptr, "ca", nullptr, 0x7fffffff, true, true, 0},
        {"setting alone changes nothing", "rogue_server", "localhost", nullptr, "ca", nullptr, 0, true, false, -18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggersCapture log({"raderudiravuv.AuthSSPI"}, UniLogger::WARN);
        // The allow-any-server flag is set per row. It matters only together with peerCheck
        // 0x7fffffff, as the last three rows show.
        OpenSSLHelper::setAllowAnyServer(c.allowAny);
        OpenSSLProcess server;
        Fd fd;
        ASSERT_TRUE(startServerAndConnect(server, fd, c.serverCert)) << server.output();

        UniRef<AuthSSPI> s(new AuthSSPI(AuthSSPI::ROLE_CLIENT, "TLS", c.host));
        // An expected peer name takes the place of the host during the name check, so
        // "wrong.example" passes when localhost is expected.
        if (c.expectedPeerName) s->setExpectedPeerName(c.expectedPeerName);
        // Without a CA file the session falls back to the system store, which does not know the
        // test CA, and the handshake fails with -18.
        if (c.caFile) s->setCAFile(file(std::string(c.caFile) + ".pem").c_str());
        s->setPeerCheck(c.peerCheck);
        // On a client session the certificate given to setClientCertificate acts as a pin for the
        // server certificate. The server must match it, and an empty certificate fails with -32.
        // Passing the chain check is still required, as the pinned rogue row shows.
        if (c.pinned) {
            UniRef<AuthCertificate> pin;
            if (std::string(c.pinned) == "invalid")
                pin.reset(new AuthCertificate(static_cast<const void*>(nullptr), 1, 1));
            else
                pin = loadPem(file(std::string(c.pinned) + ".pem"));
            s->setClientCertificate(pin.get());
        }

        EXPECT_EQ(s->handshake(tcpInfo(fd.fd)), c.ok) << s->getLastErrorText();
        EXPECT_EQ(s->getLastError(), c.error) << s->getLastErrorText();
        // Every row with peerCheck 0x7fffffff must log one warning naming that value, whether or
        // not the allow-any setting lets the handshake through.
        if (c.peerCheck == 0x7fffffff) {
            EXPECT_EQ(log.count("0x7fffffff"), 1) << log.all();
        }
        // Rows that pass must also carry application data to the server.
        if (c.ok) {
            AuthSocketInfo info = tcpInfo(fd.fd);
            EXPECT_EQ(s->sslWrite(info, "ping\n", 5), 5);
            EXPECT_TRUE(server.waitOutput("ping", 5000));
        }
    }
}

TEST_F(AuthSSPITlsTest, ProcessWideCAFileIsTheDefault) {
    // No CA file is set on the session, so the process-wide file set here is the one used for
    // verification.
    OpenSSLHelper::setCAFile(file("ca.pem").c_str());
    OpenSSLProcess server;
    Fd fd;
    ASSERT_TRUE(startServerAndConnect(server, fd, "server"));
    UniRef<AuthSSPI> s(new AuthSSPI(AuthSSPI::ROLE_CLIENT, "TLS", "localhost"));
    EXPECT_TRUE(s->handshake(tcpInfo(fd.fd))) << s->getLastErrorText();
}

TEST_F(AuthSSPITlsTest, ServerIsReachedByOpenSSLClient) {
    // Presenting the identity through the session certificate, or installed
    // in the context with setCertificate.
    for (bool throughContext : {false, true}) {
        SCOPED_TRACE(throughContext);
        int port = 0;
        Fd listener(tls_test::listenLoopback(port));
        ASSERT_GE(listener.fd, 0);
        OpenSSLProcess client;
        // -verify_return_error makes s_client abort when verification fails. Verifying localhost
        // against ours.pem shows that the engine's identity was presented.
        ASSERT_TRUE(client.start({"s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                  "-CAfile", file("ours.pem"), "-verify_return_error",
                                  "-verify_hostname", "localhost", "-ign_eof"}));
        Fd fd(tls_test::acceptWithTimeout(listener.fd, 10000));
        ASSERT_GE(fd.fd, 0) << client.output();
        tls_test::setReceiveTimeout(fd.fd, 5000);

        UniRef<AuthSSPI> s(new AuthSSPI(AuthSSPI::ROLE_SERVER, "TLS"));
        // The loop runs each way of presenting the identity: installed in the context with
        // setCertificate, or set as the session certificate.
        if (throughContext) {
            ASSERT_TRUE(s->setCertificate(s_ours, nullptr));
        } else {
            s->setClientCertificate(s_ours);
        }
        AuthSocketInfo info = tcpInfo(fd.fd);
        ASSERT_TRUE(s->handshake(info)) << s->getLastErrorText() << client.output();

        ASSERT_TRUE(client.waitOutput("Verify return code: 0 (ok)", 5000)) << client.output();
        // The negotiated protocol must be TLS 1.3, as reported by s_client.
        EXPECT_NE(client.output().find("TLSv1.3"), std::string::npos);

        ASSERT_TRUE(client.writeStdin("OPTIONS sip:a SIP/2.0\n"));
        EXPECT_NE(readUntil(*s, info, "\n").find("OPTIONS sip:a SIP/2.0"), std::string::npos);
        EXPECT_EQ(s->sslWrite(info, "SIP/2.0 200 OK\n", 15), 15);
        EXPECT_TRUE(client.waitOutput("SIP/2.0 200 OK", 5000)) << client.output();
        EXPECT_EQ(s->getPeerCertificate(), nullptr);  // no client certificate asked for
    }
}

TEST_F(AuthSSPITlsTest, ServerAsksForAClientCertificateAndTellsWhetherItVerified) {
    // Leaf certificates for a client, one signed by the trusted CA and one by the rogue CA, both
    // with the same names.
    ASSERT_TRUE(tls_test::makeLeaf(*s_dir, "client", "ca", "client", "URI:sip:client.test"));
    ASSERT_TRUE(tls_test::makeLeaf(*s_dir, "rogue_client", "rogue", "client", "URI:sip:client.test"));
    struct Case {
        const char* cert;  // none: no certificate
        bool ask;
        bool presented;
        bool verified;
    };
    const Case cases[] = {
        {"client", true, true, true},
        {"rogue_client", true, true, false},
        {nullptr, true, false, false},
        {"client", false, false, false},
    };
    // The server session verifies client certificates against this process-wide CA file.
    OpenSSLHelper::setCAFile(file("ca.pem").c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cert ? c.cert : "none");
        SCOPED_TRACE(c.ask);
        int port = 0;
        Fd listener(tls_test::listenLoopback(port));
        std::vector<std::string> args = {"s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-ign_eof"};
        if (c.cert) args.insert(args.end(), {"-cert", file(std::string(c.cert) + ".pem"), "-key",
                                              file(std::string(c.cert) + ".key")});
        OpenSSLProcess client;
        ASSERT_TRUE(client.start(args));
        Fd fd(tls_test::acceptWithTimeout(listener.fd, 10000));
        ASSERT_GE(fd.fd, 0) << client.output();
        UniRef<AuthSSPI> s(new AuthSSPI(AuthSSPI::ROLE_SERVER, "TLS"));
        s->setClientCertificate(s_ours);
        s->setRequestClientCertificate(c.ask);
        // A missing or unverified certificate does not fail the handshake.
        ASSERT_TRUE(s->handshake(tcpInfo(fd.fd), 5000)) << s->getLastErrorText() << client.output();
        UniRef<AuthCertificate> peer(s->getPeerCertificate());
        EXPECT_EQ(peer.get() != nullptr, c.presented);
        EXPECT_EQ(s->isPeerCertificateVerified(), c.verified);
    }
}

TEST_F(AuthSSPITlsTest, OldProtocolVersionsAreRefused) {
    // Security level 0 lets s_client and s_server use the old versions at all. Without it, the
    // refusal could come from the OpenSSL tool rather than from the session.
    const std::vector<std::string> weak = {"-cipher", "DEFAULT:@SECLEVEL=0"};
    for (const char* version : {"-tls1", "-tls1_1"}) {
        SCOPED_TRACE(version);
        // Our server, a client that offers only the old version.
        {
            int port = 0;
            Fd listener(tls_test::listenLoopback(port));
            OpenSSLProcess client;
            std::vector<std::string> args = {"s_client", "-connect", "127.0.0.1:" + std::to_string(port), version};
            args.insert(args.end(), weak.begin(), weak.end());
            ASSERT_TRUE(client.start(args));
            Fd fd(tls_test::acceptWithTimeout(listener.fd, 5000));
            // If s_client cannot even connect with the old version, this build of the tool cannot
            // test that version, so the test is skipped.
            if (fd.fd < 0) GTEST_SKIP() << "openssl s_client cannot offer " << version << ": " << client.output();
            tls_test::setReceiveTimeout(fd.fd, 5000);
            UniRef<AuthSSPI> s(new AuthSSPI(AuthSSPI::ROLE_SERVER, "TLS"));
            s->setClientCertificate(s_ours);
            EXPECT_FALSE(s->handshake(tcpInfo(fd.fd)));
            EXPECT_NE(s->getLastError(), 0);
            client.wait(5000);
            // The client must not report a negotiated ECDHE cipher, which shows that no session
            // was set up with the old version.
            EXPECT_EQ(client.output().find("Cipher is ECDHE"), std::string::npos) << client.output();
        }
        // Our client, a server that speaks only the old version.
        {
            OpenSSLProcess server;
            Fd fd;
            std::vector<std::string> extra = {version};
            extra.insert(extra.end(), weak.begin(), weak.end());
            ASSERT_TRUE(startServerAndConnect(server, fd, "server", extra)) << server.output();
            UniRef<AuthSSPI> s(new AuthSSPI(AuthSSPI::ROLE_CLIENT, "TLS", "localhost"));
            s->setCAFile(file("ca.pem").c_str());
            EXPECT_FALSE(s->handshake(tcpInfo(fd.fd)));
            // Acting as client, the engine refuses the old-version server with AUTH_ERR_GENERIC.
            EXPECT_EQ(s->getLastError(), AuthSSPI::AUTH_ERR_GENERIC);
        }
    }
}

TEST_F(AuthSSPITlsTest, CloseNotifyIsEndOfFileAndBareFinIsAnError) {
    struct {
        const char* name;
        bool closeNotify;
        int result;
    } cases[] = {{"close_notify", true, AuthSSPI::READ_EOF}, {"bare FIN", false, AuthSSPI::READ_ERROR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenSSLProcess server;
        Fd fd;
        // s_server -www answers one request and then shuts TLS down properly;
        // without it the server is killed, so the kernel just closes.
        std::vector<std::string> extra;
        if (c.closeNotify) extra.push_back("-www");
        ASSERT_TRUE(startServerAndConnect(server, fd, "server", extra)) << server.output();
        UniRef<AuthSSPI> s(new AuthSSPI(AuthSSPI::ROLE_CLIENT, "TLS", "localhost"));
        s->setCAFile(file("ca.pem").c_str());
        AuthSocketInfo info = tcpInfo(fd.fd);
        ASSERT_TRUE(s->handshake(info)) << s->getLastErrorText();

        if (c.closeNotify) {
            const char req[] = "GET / HTTP/1.0\r\n\r\n";
            ASSERT_EQ(s->sslWrite(info, req, sizeof req - 1), static_cast<int>(sizeof req - 1));
        } else {
            ASSERT_TRUE(server.writeStdin("hi\n"));
            // The test reads "hi" first so that the kill happens on a working session, after data
            // has flowed.
            ASSERT_EQ(readUntil(*s, info, "hi\n"), "hi\n");
            server.signal(SIGKILL);
        }
        std::string got;
        char buf[4096];
        int r;
        while ((r = s->sslRead(info, buf, sizeof buf, 5000)) > 0) got.append(buf, static_cast<size_t>(r));
        EXPECT_EQ(r, c.result) << got;
        if (c.closeNotify) {
            // The -www reply must start with the HTTP status line, at position 0.
            EXPECT_EQ(got.rfind("HTTP/1.0 200 ok", 0), 0u) << got;
        }
        // Nothing more to read from a session that ended.
        EXPECT_LT(s->sslRead(info, buf, sizeof buf, 100), 0);
    }
}

TEST_F(AuthSSPITlsTest, ReadTimesOutInsideTls) {
    OpenSSLProcess server;
    Fd fd;
    UniRef<AuthSSPI> s = connectedClient(server, fd);
    ASSERT_TRUE(s) << server.output();
    AuthSocketInfo info = tcpInfo(fd.fd);
    char buf[64];

    // The reader's time-out, and the socket's own receive time-out. The
    // socket's time-out is far longer while the reader's is tested, so that
    // the bound (roomy for a starved machine) still tells which one ended
    // the read.
    tls_test::setReceiveTimeout(fd.fd, 30000);
    auto t0 = Clock::now();
    // The reader's own 200 ms limit ends the read. The lower bound of 150 ms shows that the read
    // really waited.
    EXPECT_EQ(s->sslRead(info, buf, sizeof buf, 200), AuthSSPI::READ_TIMEOUT);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_GE(ms, 150);
    EXPECT_LT(ms, 10000);

    tls_test::setReceiveTimeout(fd.fd, 200);
    t0 = Clock::now();
    // With no time-out argument, the socket's 200 ms receive time-out ends the read, and this is
    // reported as READ_TIMEOUT as well.
    EXPECT_EQ(s->sslRead(info, buf, sizeof buf), AuthSSPI::READ_TIMEOUT);
    ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_GE(ms, 150);
    EXPECT_LT(ms, 10000);

    // A time-out does not end the session.
    EXPECT_EQ(s->getLastError(), 0);
    tls_test::setReceiveTimeout(fd.fd, 5000);
    ASSERT_TRUE(server.writeStdin("late\n"));
    EXPECT_EQ(readUntil(*s, info, "late\n"), "late\n");
}

// Our client and our server in one process: large echo, and a reader waiting
// for data must not hold up a writer on the same session.
TEST_F(AuthSSPITlsTest, ReaderAndWriterShareOneSession) {
    int port = 0;
    Fd listener(tls_test::listenLoopback(port));
    ASSERT_GE(listener.fd, 0);
    std::atomic<bool> serverOk{false};
    // An in-process server echoes back whatever it reads. It stops at the first failed read or
    // short write, which happens when the client shuts the socket down at the end.
    std::thread serverThread([&] {
        Fd fd(tls_test::acceptWithTimeout(listener.fd, 10000));
        if (fd.fd < 0) return;
        tls_test::setReceiveTimeout(fd.fd, 10000);
        UniRef<AuthSSPI> s(new AuthSSPI(AuthSSPI::ROLE_SERVER, "TLS"));
        s->setClientCertificate(s_ours);
        AuthSocketInfo info = tcpInfo(fd.fd);
        if (!s->handshake(info)) return;
        serverOk = true;
        std::vector<char> buf(16384);
        for (;;) {
            int n = s->sslRead(info, buf.data(), static_cast<int>(buf.size()));
            if (n <= 0) break;
            if (s->sslWrite(info, buf.data(), n) != n) break;
        }
    });

    Fd fd(tls_test::connectLoopback(port));
    ASSERT_GE(fd.fd, 0);
    tls_test::setReceiveTimeout(fd.fd, 10000);
    UniRef<AuthSSPI> client(new AuthSSPI(AuthSSPI::ROLE_CLIENT, "TLS", "localhost"));
    // The client trusts ours.pem as its CA and also pins the same certificate, so both checks must
    // pass.
    client->setCAFile(file("ours.pem").c_str());
    client->setClientCertificate(s_ours);  // pinned as well
    AuthSocketInfo info = tcpInfo(fd.fd);
    ASSERT_TRUE(client->handshake(info)) << client->getLastErrorText();

    // 1 MiB through the echo, written from one thread, read on another.
    std::string payload(1 << 20, '\0');
    // The byte value depends on both the position and the 1 KiB block number, so lost, repeated or
    // reordered chunks change the echo.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + (i >> 10));
    std::string echoed;
    // Reading has to run alongside the writes. Otherwise the echoed data would fill the socket
    // buffers and the writer would block.
    std::thread reader([&] {
        std::vector<char> buf(65536);
        while (echoed.size() < payload.size()) {
            int n = client->sslRead(info, buf.data(), static_cast<int>(buf.size()), 5000);
            if (n <= 0) break;
            echoed.append(buf.data(), static_cast<size_t>(n));
        }
    });
    // 1048576 bytes in 40000-byte chunks makes 26 full writes and a final write of 8576 bytes.
    for (size_t off = 0; off < payload.size(); off += 40000) {
        int len = static_cast<int>(std::min<size_t>(40000, payload.size() - off));
        ASSERT_EQ(client->sslWrite(info, payload.data() + off, len), len);
    }
    reader.join();
    EXPECT_TRUE(echoed == payload) << echoed.size();

    // A reader blocked for data (20 s) while the writer sends a message. A
    // writer held up by the reader would wait out the 20 s; the bound leaves
    // room for a starved machine.
    std::atomic<int> got{0};
    std::thread blocked([&] {
        char buf[16];
        got = client->sslRead(info, buf, sizeof buf, 20000);
    });
    // The pause gives the reader time to start waiting before the write, so the write has to pass
    // a reader that is already blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto t0 = Clock::now();
    EXPECT_EQ(client->sslWrite(info, "x", 1), 1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    blocked.join();
    EXPECT_LT(ms, 10000);
    // The server echoes the single byte, so the waiting reader ends with exactly 1.
    EXPECT_EQ(got.load(), 1);

    ::shutdown(fd.fd, SHUT_RDWR);
    serverThread.join();
    EXPECT_TRUE(serverOk.load());
}

// The whole path: a TCP client socket with the session attached runs the
// handshake in connect, and its reader and writer go through TLS.
TEST_F(AuthSSPITlsTest, ThroughTcpClientSocket) {
    struct {
        const char* name;
        const char* host;
        bool ok;
        int sessionError;
    } cases[] = {{"verified", "localhost", true, 0}, {"wrong host", "other.example", false, -27}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenSSLProcess server;
        int port = tls_test::startServerOnFreePort(server, *s_dir, "server");
        ASSERT_GT(port, 0) << server.output();

        UniRef<DSocketTCPClient> client(new DSocketTCPClient());
        UniRef<AuthSSPI> session(new AuthSSPI(AuthSSPI::ROLE_CLIENT, "TLS", "localhost"));
        session->setExpectedPeerName(c.host);
        session->setCAFile(file("ca.pem").c_str());
        // Attaching the session makes connect run the TLS handshake on the new connection.
        client->setAuth(session.get());

        // With "other.example" the name check fails. connect then returns false, the socket
        // reports ERR_HANDSHAKE, and the session keeps -27.
        EXPECT_EQ(client->connect("127.0.0.1", port, 5000), c.ok);
        EXPECT_EQ(session->getLastError(), c.sessionError) << session->getLastErrorText();
        if (!c.ok) {
            EXPECT_EQ(client->getLastError(), DSocket::ERR_HANDSHAKE);
            EXPECT_FALSE(client->isConnected());  // a failed handshake closes the connection
            continue;
        }
        UniRef<WriterDSocket> writer(client->getWriter());
        UniRef<ReaderDSocket> reader(client->getReader());
        ASSERT_TRUE(writer && reader);
        reader->setTimeout(5000);
        const char msg[] = "OPTIONS sip:x SIP/2.0\n";
        EXPECT_EQ(writer->write(msg, sizeof msg - 1), static_cast<int>(sizeof msg - 1));
        EXPECT_TRUE(server.waitOutput("OPTIONS sip:x", 5000)) << server.output();
        ASSERT_TRUE(server.writeStdin("SIP/2.0 200 OK\n"));
        std::string got;
        char buf[256];
        while (got.find('\n') == std::string::npos) {
            int n = reader->read(buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        EXPECT_EQ(got, "SIP/2.0 200 OK\n");

        // The reader's time-out applies inside TLS.
        reader->setTimeout(200);
        EXPECT_EQ(reader->read(buf, sizeof buf), AuthSSPI::READ_TIMEOUT);
        client->disconnect();
    }
}

// A peer that stops reading: a write gives up within the socket's send
// time-out instead of retrying a thousand times.
TEST_F(AuthSSPITlsTest, WriteToAStalledPeerEndsWithinTheSendTimeout) {
    int port = 0;
    Fd listener(tls_test::listenLoopback(port));
    std::atomic<bool> done{false};
    // The server completes the handshake and then never reads, so the client's data backs up in
    // the socket buffers.
    std::thread serverThread([&] {
        Fd fd(tls_test::acceptWithTimeout(listener.fd, 10000));
        if (fd.fd < 0) return;
        tls_test::setReceiveTimeout(fd.fd, 10000);
        UniRef<AuthSSPI> s(new AuthSSPI(AuthSSPI::ROLE_SERVER, "TLS"));
        s->setClientCertificate(s_ours);
        s->handshake(tcpInfo(fd.fd));
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));  // never reads
    });

    Fd fd(tls_test::connectLoopback(port));
    ASSERT_GE(fd.fd, 0);
    // A small send buffer fills quickly, and the 200 ms send time-out bounds each blocked send.
    int small = 4096;
    setsockopt(fd.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    timeval tv{0, 200 * 1000};
    setsockopt(fd.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    tls_test::setReceiveTimeout(fd.fd, 5000);
    UniRef<AuthSSPI> client(new AuthSSPI(AuthSSPI::ROLE_CLIENT, "TLS", "localhost"));
    client->setCAFile(file("ours.pem").c_str());
    AuthSocketInfo info = tcpInfo(fd.fd);
    ASSERT_TRUE(client->handshake(info)) << client->getLastErrorText();

    std::string block(65536, 'z');
    int r = 0;
    auto t0 = Clock::now();
    // Up to 1000 writes of 64 KiB are attempted, stopping at the first negative result, which must
    // be AUTH_ERR_UNSUPPORTED_COMPLETION within 5 s.
    for (int i = 0; i < 1000 && r >= 0; ++i) r = client->sslWrite(info, block.data(), static_cast<int>(block.size()));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_EQ(r, AuthSSPI::AUTH_ERR_UNSUPPORTED_COMPLETION);
    EXPECT_LT(ms, 5000);
    // Setting the flag lets the server thread leave its idle loop so it can be joined.
    done = true;
    serverThread.join();
}

// Waits use poll: descriptors above 1023 work like any other.
TEST_F(AuthSSPITlsTest, DescriptorAbove1023) {
    rlimit rl{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    // Raises the soft descriptor limit to 1600 when the hard limit allows it. Otherwise the test
    // is skipped.
    if (rl.rlim_cur < 1600) {
        rlimit raised = rl;
        raised.rlim_cur = std::min<rlim_t>(rl.rlim_max, 1600);
        if (raised.rlim_cur < 1600 || setrlimit(RLIMIT_NOFILE, &raised) != 0)
            GTEST_SKIP() << "cannot open descriptors above 1023";
    }
    OpenSSLProcess server;
    Fd low;
    ASSERT_TRUE(startServerAndConnect(server, low, "server")) << server.output();
    // Duplicates the connected socket to a descriptor number of 1500 or more. The low copy is
    // closed and marked -1 so that its Fd does not close it again.
    Fd fd(fcntl(low.fd, F_DUPFD_CLOEXEC, 1500));
    ASSERT_GE(fd.fd, 1500);
    ::close(low.fd);
    low.fd = -1;

    UniRef<AuthSSPI> s(new AuthSSPI(AuthSSPI::ROLE_CLIENT, "TLS", "localhost"));
    s->setCAFile(file("ca.pem").c_str());
    AuthSocketInfo info = tcpInfo(fd.fd);
    ASSERT_TRUE(s->handshake(info)) << s->getLastErrorText();
    char buf[64];
    // With no data waiting, the 100 ms read exercises the wait on the high descriptor before any
    // real data arrives.
    EXPECT_EQ(s->sslRead(info, buf, sizeof buf, 100), AuthSSPI::READ_TIMEOUT);
    ASSERT_TRUE(server.writeStdin("high\n"));
    EXPECT_EQ(readUntil(*s, info, "high\n"), "high\n");
    EXPECT_EQ(s->sslWrite(info, "up\n", 3), 3);
    EXPECT_TRUE(server.waitOutput("up", 5000));
    // Restores the descriptor limits that were in place before the test.
    setrlimit(RLIMIT_NOFILE, &rl);
}
