// SIP over TLS with real peers on loopback: our connections to openssl
// s_server under the certificate domain rules, openssl s_client against our
// TLS port, the SIP domains of certificates made by the openssl command, and
// the identity of the certificate the manager makes for itself.

#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/core/UniRef.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "net/auth/AuthCertificate.h"
#include "net/tls/OpenSSLHelper.h"
#include "net/tests/support/dns_support.h"
#include "net/tests/support/http_support.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/SIPRFC2616Connection.h"
#include "sip/TlcRegClientLocalSIP.h"
#include "sip/tests/support/SipRegistrar.h"
#include "sip/tests/support/SipStack.h"

using namespace sip_test;
using tls_test::OpenSSLProcess;
using tls_test::TempDir;

namespace {

// The security flags every test starts from; cases vary one rule at a time by clearing or setting
// a single bit of this value, and the expected results in each table show what that bit changes.
constexpr int kDefaults = 0x7E3;

// Reads the first PEM certificate in the file at path and wraps it as an AuthCertificate with no
// fingerprint. Returns null when the file cannot be opened or holds no parsable certificate. The
// local X509 reference is released once the wrapper has been built from it.
UniRef<AuthCertificate> loadCertificate(const std::string& path) {
    BIO* bio = BIO_new_file(path.c_str(), "r");
    if (!bio) return nullptr;
    X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!x) return nullptr;
    UniRef<AuthCertificate> c(
        new AuthCertificate(x, AuthCertificate::CERT_ENC_X509_ASN, AuthCertificate::FP_NO_FINGERPRINT));
    X509_free(x);
    return c;
}

// Joins the array with commas and no leading or trailing separator, so the tables can compare a
// whole result at once: {"a.test","b.test"} gives "a.test,b.test", and an empty array gives "".
std::string joined(const UniStrArray& a) {
    std::string out;
    for (int i = 0; i < a.size(); ++i) out += (i ? "," : "") + std::string(a.get(i).c_str());
    return out;
}

// before, a NUL, after.
std::string nul(const std::string& before, const std::string& after) { return before + std::string(1, '\0') + after; }

// The local ports of the connections to 127.0.0.1:port that the kernel
// shows established.
std::set<int> clientsOf(int port) {
    // Each /proc/net/tcp row gives addresses as hex IP:port and the state as hex, where "01" is
    // ESTABLISHED. Port 5061 becomes ":13C5", and this is matched against the last five characters
    // of the remote field. Only the port is compared, not the address. A matching row is a
    // client-side socket, so its local port (the last four hex digits of the local field)
    // identifies that client.
    char want[16];
    std::snprintf(want, sizeof want, ":%04X", static_cast<unsigned>(port));
    std::set<int> found;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "01" && remote.size() > 5 && remote.compare(remote.size() - 5, 5, want) == 0)
            found.insert(std::stoi(local.substr(local.size() - 4), nullptr, 16));
    }
    return found;
}

// Counts captured lines that contain part at least once; a line containing it twice still counts
// as one.
int countLines(LogCapture& log, const std::string& part) {
    int n = 0;
    for (const auto& l : log.appender().lines())
        if (l.find(part) != std::string::npos) ++n;
    return n;
}

}  // namespace

// Builds one temporary directory of CAs and leaf certificates for the whole suite. Each test then
// trusts only ca.pem, so anything signed by the rogue CA fails verification. Tests that reuse the
// manager member stop it themselves; TearDown covers the one left running.
class SipTls : public ::testing::Test {
protected:
    // Both CAs are written to the same directory, but only "ca" is ever installed as trusted. A
    // failed ASSERT here returns from this function only, leaving the remaining certificates
    // unmade.
    static void SetUpTestSuite() {
        s_dir = new TempDir();
        ASSERT_TRUE(tls_test::makeCA(*s_dir, "ca"));
        ASSERT_TRUE(tls_test::makeCA(*s_dir, "rogue"));
        // san is passed unchanged as the subjectAltName. An empty string gives a certificate with
        // no such extension, which the cn_only cases rely on to reach the CN fallback. In the raw
        // entries, 2 and 6 are the X.509 GeneralName tags for dNSName and
        // uniformResourceIdentifier, so the NUL lands inside a DNS name and a URI respectively.
        struct Leaf {
            const char* name;
            const char* ca;
            const char* cn;
            std::string san;
        };
        const Leaf leaves[] = {
            {"server", "ca", "example.test", "URI:sip:example.test,DNS:example.test"},
            {"rogue_server", "rogue", "example.test", "URI:sip:example.test,DNS:example.test"},
            {"elsewhere", "ca", "elsewhere.test", "URI:sip:elsewhere.test,DNS:elsewhere.test"},
            // Passes the handshake's DNS check, names another SIP domain.
            {"other_sip", "ca", "example.test", "DNS:example.test,URI:sip:other.test"},
            {"by_address", "ca", "127.0.0.1", "IP:127.0.0.1,URI:sip:example.test"},
            {"client", "ca", "client", "URI:sip:client.test"},
            {"rogue_client", "rogue", "client", "URI:sip:client.test"},
            {"uri_tel", "ca", "cn.test", "URI:sip:host.test,URI:tel:+4930123"},
            {"dns_two", "ca", "cn.test", "DNS:a.test,DNS:b.test"},
            {"cn_only", "ca", "cn.test", ""},
            {"mixed", "ca", "cn.test",
             "URI:sips:secure.test,URI:sip:user@users.test,URI:sip:port.test:5061;transport=tls,DNS:dns.test"},
            // A NUL after the domain the CA checked: the names read as
            // the part before it would pass for that domain.
            {"nul_uri", "ca", "client", tls_test::rawSubjectAltName({{6, nul("sip:victim.test", ".attacker.test")}})},
            {"nul_dns", "ca", "cn.test", tls_test::rawSubjectAltName({{2, nul("victim.test", ".attacker.test")}})},
        };
        // Each leaf is signed by the CA it names; streaming l.name identifies which one failed.
        for (const Leaf& l : leaves) ASSERT_TRUE(tls_test::makeLeaf(*s_dir, l.name, l.ca, l.cn, l.san)) << l.name;
        // The NUL goes into the subject CN here rather than the subjectAltName. This certificate
        // is only fed directly to getCertificateSIPDomains and never passes through a handshake,
        // so it does not need to chain to a trusted CA.
        ASSERT_TRUE(tls_test::makeSelfSignedWithCommonName(*s_dir, "nul_cn", nul("victim.test", ".attacker.test")));
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    // Only ca.pem is trusted, which is why rogue_server and rogue_client are rejected in the
    // handshake tests.
    void SetUp() override { OpenSSLHelper::setCAFile(file("ca.pem").c_str()); }
    // Signaling is stopped before the CA file is cleared; manager is null in tests that already
    // reset it.
    void TearDown() override {
        if (manager) manager->stopSignaling();
        OpenSSLHelper::setCAFile(nullptr);
    }

    static std::string file(const std::string& name) { return s_dir->file(name); }

    // Each call takes a fresh free port and replaces any previous manager. config stays a member
    // because tests change it after construction, such as securityFlags or clientCertificate, and
    // expect the manager to see the change.
    void startManager(int flags, bool tlsServer = false) {
        config = loopbackConfig(freeSipPort(true));
        config.securityFlags = flags;
        config.tlsServerSocket = tlsServer;
        manager = std::make_unique<TestSIPManager>(nullptr, config);
        ASSERT_EQ(manager->openSignalingSockets(), 0);
    }

    // An OPTIONS request from the manager, aimed at the given port over TLS; callers pass it to
    // connectAndSend with their own address.
    UniRef<SIPRequest> request(int port) {
        UniRef<SIPRequest> r = manager->newRequest(SIPMethodMask::OPTIONS, port, "TLS");
        r->retransmitted = 1;
        return r;
    }

    static TempDir* s_dir;
    TlcEpConfig config;
    std::unique_ptr<TestSIPManager> manager;
};

TempDir* SipTls::s_dir = nullptr;

// Extracts SIP domains from stored certificates without any connection. The flags are changed
// between calls on one manager.
TEST_F(SipTls, CertificateDomains) {
    startManager(kDefaults);
    struct Case {
        const char* cert;
        int flags;
        const char* domains;
    };
    const Case cases[] = {
        {"uri_tel", kDefaults, "host.test"},
        {"dns_two", kDefaults, "a.test,b.test"},
        {"cn_only", kDefaults, "cn.test"},
        {"cn_only", kDefaults & ~0x20, ""},
        // Lenient names take "sips:" and user parts (the whole text after
        // the scheme, which names no domain); strict ones take neither.
        {"mixed", kDefaults, "secure.test,user@users.test,port.test"},
        {"mixed", kDefaults & ~0x40, "port.test"},
        {"server", kDefaults, "example.test"},
        // A name with a NUL names no domain, by any of the three paths.
        {"nul_uri", kDefaults, ""},
        {"nul_dns", kDefaults, ""},
        {"nul_cn", kDefaults, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cert);
        SCOPED_TRACE(c.flags);
        // The flags change on the running manager, so one manager serves every row.
        config.securityFlags = c.flags;
        UniRef<AuthCertificate> cert = loadCertificate(file(std::string(c.cert) + ".pem"));
        ASSERT_TRUE(cert);
        UniStrArray domains;
        // Pre-filling "stale" makes each expectation also prove that the array is cleared first
        // rather than appended to; a row expecting "" would otherwise see "stale".
        domains.add("stale");
        manager->getCertificateSIPDomains(cert.get(), domains);
        EXPECT_EQ(joined(domains), c.domains);
    }
    // The capture starts after the table loop, so only the two calls below are checked against the
    // log.
    LogCapture log("dudarodezozer.SIPManager");
    // The strict pass over mixed logs one verdict per URI, plus the ignored DNS name and CN, which
    // shows why each entry was kept or dropped.
    config.securityFlags = kDefaults & ~0x40;
    UniStrArray domains;
    manager->getCertificateSIPDomains(loadCertificate(file("mixed.pem")).get(), domains);
    for (const char* line : {"DEBUG|RFC-5922: URI[0]: Not a SIP URI (\"sips:secure.test\").",
                             "DEBUG|RFC-5922: URI[1]: Not a SIP domain (\"sip:user@users.test\").",
                             "DEBUG|RFC-5922:: URI[2]: SIP domain is \"port.test\" (original URI: "
                             "\"sip:port.test:5061;transport=tls\").",
                             "DEBUG|RFC-5922: DNS[0] (ignored): \"dns.test\".", "DEBUG|RFC-5922: CN (ignored): \"cn.test\"."})
        EXPECT_TRUE(log.appender().contains(line)) << line;
    // domains still holds port.test from the call above; the clearing proved by the table means it
    // cannot leak into this result.
    config.securityFlags = kDefaults & ~0x20;
    manager->getCertificateSIPDomains(loadCertificate(file("cn_only.pem")).get(), domains);
    EXPECT_TRUE(log.appender().contains("DEBUG|RFC-5922: subjectAltName not found."));
    EXPECT_TRUE(log.appender().contains("DEBUG|RFC-5922: Ignoring CN (because of configuration)."));
}

// Our client against s_server: what reaches the server, and the result.
TEST_F(SipTls, ConnectAndSendChecksTheServer) {
    // Forces s_server to offer only TLS 1.1, with security level 0 so OpenSSL itself permits it.
    // The manager is expected to refuse this with a handshake error.
    const std::vector<std::string> tls11 = {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"};
    struct Case {
        const char* what;
        const char* cert;
        std::vector<std::string> extra;
        int flags;
        const char* domain;
        bool response;
        bool sent;
        const char* log;
    };
    // server, other_sip and by_address all carry a DNS or IP name that passes the handshake check.
    // Only other_sip then fails on its SIP URI, and with 0x1 cleared that SIP check is not
    // applied, so it is sent. by_address is used with a response and an empty domain, which is
    // expected to be refused with a warning about opening a client connection for a response.
    const Case cases[] = {
        {"matching domain", "server", {}, kDefaults, "example.test", false, true, nullptr},
        {"host name mismatch", "server", {}, kDefaults, "other.test", false, false, "DSocketError=-15. AuthSSPI: "},
        {"unknown CA", "rogue_server", {}, kDefaults, "example.test", false, false, "DSocketError=-15. AuthSSPI: "},
        {"SIP domain mismatch", "other_sip", {}, kDefaults, "example.test", false, false,
         "ERROR|RFC-5922: TLS server certificate from 127.0.0.1:%d does not match AUS \"example.test\"."},
        {"domain rules off", "other_sip", {}, kDefaults & ~0x1, "example.test", false, true, nullptr},
        {"response opening a connection", "by_address", {}, kDefaults, "", true, false,
         "WARN |RFC-5922: New client TLS connection opened when sending: "},
        {"TLS 1.1 server", "server", tls11, kDefaults, "example.test", false, false, "DSocketError=-15."},
        {"no server certificate", "server", {"-nocert", "-cipher", "aNULL:@SECLEVEL=0"}, kDefaults, "example.test",
         false, false, "DSocketError=-15."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startManager(c.flags);
        LogCapture log("dudarodezozer.SIPManager");
        OpenSSLProcess server;
        // Starts s_server with the named certificate and key plus any extra arguments on a port it
        // finds free; 0 or less means it did not start.
        const int port = tls_test::startServerOnFreePort(server, *s_dir, c.cert, c.extra);
        ASSERT_GT(port, 0) << server.output();
        UniRef<SIPMessage> message;
        // A 200 response built from a request and addressed to s_server. Sending it requires a new
        // connection, which the response case expects to be refused.
        if (c.response) {
            UniRef<SIPRequest> r = request(port);
            message = UniRef<SIPMessage>(manager->createResponseFor(r.get(), 200));
            message->remoteAddress = kLoopback;
            message->remotePort = port;
        } else {
            message = request(port);
        }
        // The domain passed here is what the server certificate must match; the other arguments
        // are the target address and port.
        const int result = manager->connectAndSend(message.get(), "127.0.0.1", port, true, c.domain);
        if (c.sent) {
            EXPECT_GT(result, 0);
            // Seeing the request line in s_server's output proves the bytes arrived after a
            // completed handshake, not just that connectAndSend returned a positive value.
            EXPECT_TRUE(server.waitOutput("OPTIONS sip:", 5000)) << server.output();
            UniRef<SIPRFC2616Connection> connection = manager->findConnectionById(message->connectionId);
            ASSERT_TRUE(connection);
            EXPECT_TRUE(connection->isSecure());
            // The peer name is recorded only when the SIP domain check ran. In "domain rules off"
            // the other_sip certificate leaves the connection with no example.test name.
            EXPECT_EQ(connection->hasPeerName("example.test"), c.flags & 0x1 ? true : false);
        } else {
            EXPECT_EQ(result, SIPManager::SEND_TLS_FAILED);
            // s_server is terminated and reaped before its output is read, so nothing it printed
            // is missed when asserting that no SIP text arrived.
            server.signal(SIGTERM);
            server.wait(5000);
            EXPECT_EQ(server.output().find("OPTIONS"), std::string::npos) << server.output();
            EXPECT_EQ(server.output().find("SIP/2.0"), std::string::npos) << server.output();
        }
        if (c.log) {
            char line[256];
            // Formats without %d ignore the extra port argument, so one snprintf serves every log
            // pattern.
            std::snprintf(line, sizeof line, c.log, port);
            EXPECT_TRUE(log.appender().contains(line)) << line;
        }
        // Because of short-circuit evaluation, a null log (only in cases that were sent) never
        // reaches std::string. Failures logged as DSocketError happen in the handshake, before any
        // connection is kept, so only the others expect the closing line.
        if (!c.sent && !std::string(c.log).starts_with("DSocketError")) {
            EXPECT_TRUE(log.appender().contains("ERROR|RFC-5922: Closing newly created TLS connection toward 127.0.0.1:" +
                                                std::to_string(port) + "."));
        }
        // Each case gets its own manager and port, so no connection from one case can be reused by
        // the next.
        manager->stopSignaling();
        manager.reset();
    }
}

TEST_F(SipTls, ConnectAndSendErrorsAndReuse) {
    startManager(kDefaults);
    LogCapture log("dudarodezozer.SIPManager");
    UniRef<SIPRequest> r = request(5061);
    EXPECT_EQ(manager->connectAndSend(r.get(), "0.0.0.0", 5061, true, "example.test"), SIPManager::SEND_NO_CONNECTION);
    EXPECT_TRUE(log.appender().contains("ERROR|Cannot send data to invalid TLS destination 0.0.0.0:5061"));
    // Port 0 is refused the same way.
    EXPECT_EQ(manager->connectAndSend(r.get(), "127.0.0.1", 0, false, ""), SIPManager::SEND_NO_CONNECTION);
    {
        // Nothing listens on this port, so the connect is refused. The expected -100 and the
        // "Failed to connect" line come from that path, not from TLS.
        tls_test::ClosedPort closed;
        EXPECT_EQ(manager->connectAndSend(r.get(), "127.0.0.1", closed.port(), true, "example.test"), -100);
        EXPECT_TRUE(log.appender().contains("ERROR|Failed to connect to 127.0.0.1:" + std::to_string(closed.port()) +
                                            "_TLS ("));
    }

    // A second send to the same server and domain takes the open connection.
    OpenSSLProcess server;
    const int port = tls_test::startServerOnFreePort(server, *s_dir, "server");
    ASSERT_GT(port, 0);
    UniRef<SIPRequest> first = request(port);
    // The first send opens the connection and records example.test on it; the second send, to the
    // same address, port and domain, finds it.
    ASSERT_GT(manager->connectAndSend(first.get(), "127.0.0.1", port, true, "example.test"), 0);
    UniRef<SIPRequest> second = request(port);
    ASSERT_GT(manager->connectAndSend(second.get(), "127.0.0.1", port, true, "example.test"), 0);
    EXPECT_EQ(first->connectionId, second->connectionId);
    EXPECT_TRUE(server.waitOutput(std::string(second->getCallID().c_str()), 5000));
    // Exactly one creation line proves that the second send opened nothing new.
    EXPECT_EQ(countLines(log, "Creating new TLS connection to 127.0.0.1:" + std::to_string(port)), 1);
    // Another domain on the same address needs a connection of its own
    // (which this one-connection server never completes).
    manager->setConnectTimeout(500);
    UniRef<SIPRequest> third = request(port);
    EXPECT_EQ(manager->connectAndSend(third.get(), "127.0.0.1", port, true, "other.test"), SIPManager::SEND_TLS_FAILED);
    // A second creation line proves the open connection was not reused for other.test even though
    // the address and port match.
    EXPECT_EQ(countLines(log, "Creating new TLS connection to 127.0.0.1:" + std::to_string(port)), 2);
}

TEST_F(SipTls, MutualAuthenticationPresentsOurCertificate) {
    UniRef<AuthCertificate> ours(new AuthCertificate("sips:me@mutual.test", 7, 365, 2048, 1, 2, 4));
    ASSERT_TRUE(ours->isValid());
    // The same run with and without the 0x100 bit; the expectation at the end ties that bit to
    // whether the certificate is presented.
    for (bool present : {true, false}) {
        SCOPED_TRACE(present);
        startManager(present ? kDefaults : kDefaults & ~0x100);
        // Set after the manager exists; the manager is expected to pick it up when it opens the
        // connection.
        config.clientCertificate = ours.get();
        OpenSSLProcess server;
        // With -verify, s_server asks the client for a certificate and prints what it gets,
        // without requiring one. The handshake therefore succeeds in both runs, and only the
        // printed subject differs.
        const int port = tls_test::startServerOnFreePort(server, *s_dir, "server", {"-verify", "1"});
        ASSERT_GT(port, 0);
        UniRef<SIPRequest> r = request(port);
        EXPECT_GT(manager->connectAndSend(r.get(), "127.0.0.1", port, true, "example.test"), 0);
        ASSERT_TRUE(server.waitOutput("OPTIONS sip:", 5000)) << server.output();
        EXPECT_EQ(server.output().find("sips:me@mutual.test") != std::string::npos, present) << server.output();
        manager->stopSignaling();
        manager.reset();
    }
}

// openssl s_client against our TLS port.
class SipTlsServer : public SipTls {
protected:
    // Opens the TLS listening socket, bounds how long an accepted connection may take to finish
    // its handshake, and records the port the manager actually listens on.
    void start(int flags, int acceptTimeoutMs = 5000) {
        startManager(flags, true);
        manager->setTlsAcceptTimeout(acceptTimeoutMs);
        tlsPort = manager->getSignalingPortTLS();
    }

    // s_client with extra arguments sends a MESSAGE; true when our 200 came
    // back over TLS.
    bool exchange(OpenSSLProcess& client, const std::vector<std::string>& extra, int expectMs = 10000) {
        // -ign_eof keeps s_client reading after its stdin ends, so our reply can still arrive and
        // be printed.
        std::vector<std::string> args = {"s_client", "-connect", "127.0.0.1:" + std::to_string(tlsPort), "-ign_eof"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!client.start(args)) return false;
        // Waiting for s_client's "---" separator keeps the message from being written before the
        // connection is set up.
        if (!client.waitOutput("---\n", expectMs)) return false;
        // The manager builds a MESSAGE addressed to its own TLS port, so s_client carries our own
        // request back to us and prints whatever we answer.
        UniRef<SIPRequest> m = manager->newRequest(SIPMethodMask::MESSAGE, tlsPort, "TLS");
        client.writeStdin(m->toString(false).c_str());
        return client.waitOutput("SIP/2.0 200", expectMs);
    }

    int tlsPort = 0;
};

// What an accepting server does with each kind of client certificate: whether the request is
// answered, which peer name the connection records, and what is logged.
TEST_F(SipTlsServer, ClientCertificates) {
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        int flags;
        bool answered;
        const char* peerName;  // recorded on the connection
        const char* log;
    };
    // An untrusted certificate (rogue_client) is treated like no certificate at all: answered,
    // with no peer name. A trusted certificate whose URI holds a NUL is also answered but names no
    // domain. Setting 0x8 makes a missing certificate close the connection.
    const Case cases[] = {
        {"no certificate", {}, kDefaults, true, nullptr, "INFO |RFC-5922: No TLS client certificate from 127.0.0.1:"},
        {"verified certificate",
         {"-cert", file("client.pem"), "-key", file("client.key")},
         kDefaults,
         true,
         "client.test",
         nullptr},
        // Trusted CA, but the SIP URI holds a NUL: it names no domain.
        {"certificate whose SIP URI holds a NUL",
         {"-cert", file("nul_uri.pem"), "-key", file("nul_uri.key")},
         kDefaults,
         true,
         nullptr,
         "ERROR|RFC-5922: No SIP domains in TLS client certificate from 127.0.0.1:"},
        {"certificate of an unknown CA",
         {"-cert", file("rogue_client.pem"), "-key", file("rogue_client.key")},
         kDefaults,
         true,
         nullptr,
         "INFO |RFC-5922: No TLS client certificate from 127.0.0.1:"},
        {"client certificate required", {}, kDefaults | 0x8, false, nullptr,
         "ERROR|RFC-5922: Closing newly accepted TLS connection from 127.0.0.1:"},
        {"TLS 1.1 client", {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}, kDefaults, false, nullptr,
         "ERROR|Disconnecting incoming TLS connection "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.flags);
        LogCapture log("dudarodezozer.SIPManager");
        OpenSSLProcess client;
        // Cases expected to fail wait only 2 s, since no reply will ever come.
        const bool answered = exchange(client, c.extra, c.answered ? 10000 : 2000);
        EXPECT_EQ(answered, c.answered) << client.output();
        if (answered) {
            // The manager's messageConnection identifies the connection the MESSAGE arrived on; it
            // is looked up by that value.
            UniRef<SIPRFC2616Connection> connection(manager->getConnection(manager->messageConnection));
            ASSERT_TRUE(connection);
            EXPECT_TRUE(connection->isSecure());
            if (c.peerName) {
                EXPECT_TRUE(connection->hasPeerName(c.peerName));
            } else {
                EXPECT_EQ(connection->getPeerNameCount(), 0);
            }
            // RFC 5923 reuse: the aliased connection carries requests only
            // for the domain its verified certificate names.
            connection->setAliasPort(5061);
            UniRef<SIPRequest> r = manager->newRequest(SIPMethodMask::OPTIONS, 5061, "TLS");
            r->remoteAddress = connection->getRemoteIP();
            // The same connection is found for client.test only in the verified-certificate case;
            // with no peer name the lookup must not return it.
            EXPECT_EQ(manager->findAliasedConnection(r.get(), "client.test").get() == connection.get(),
                      c.peerName != nullptr);
            EXPECT_FALSE(manager->findAliasedConnection(r.get(), "other.test"));
        }
        if (c.log) {
            // The log line may come after exchange returns, so it is polled rather than checked
            // once.
            EXPECT_TRUE(waitFor([&] { return log.appender().contains(c.log); }, 5000)) << c.log;
        }
        manager->stopSignaling();
        manager.reset();
    }
}

TEST_F(SipTlsServer, OneCertificateAndASilentClientDoesNotBlockTheNext) {
    // A 700 ms handshake bound means the silent connection is dropped well within the test's
    // waits.
    start(kDefaults, 700);
    LogCapture log("dudarodezozer.SIPManager");
    // Connects and never speaks: its handshake runs out.
    const int silent = tls_test::connectLoopback(tlsPort);
    ASSERT_GE(silent, 0);
    const auto begin = std::chrono::steady_clock::now();
    OpenSSLProcess first;
    EXPECT_TRUE(exchange(first, {})) << first.output();
    // The 8 s limit is far beyond the 700 ms bound. It shows that the first client was not held up
    // behind the silent connection, while still allowing for slow start-up of s_client.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(8));
    // The silent one runs out on its own.
    EXPECT_TRUE(waitFor([&] { return log.appender().contains("ERROR|Disconnecting incoming TLS connection "); },
                        5000));
    // An empty read means the server closed the silent socket without sending anything, not even a
    // TLS alert record.
    EXPECT_EQ(tls_test::readAll(silent, 2000), "");
    close(silent);

    OpenSSLProcess second;
    EXPECT_TRUE(exchange(second, {})) << second.output();
    // Across both exchanges the server certificate was created once; the second client reuses it.
    EXPECT_EQ(countLines(log, "INFO |Creating new TLS certificate, ID=\"sips:tester@127.0.0.1"), 1);
    // The identity presented is the one made once.
    UniRef<AuthCertificate> made = manager->getServerCertificate();
    // s_client prints the peer certificate's subject, so finding the common name there ties what
    // was presented to the stored certificate.
    EXPECT_NE(second.output().find(made->getCommonName().c_str()), std::string::npos) << second.output();
    EXPECT_EQ(made.get(), manager->getServerCertificate().get());
}

TEST_F(SipTlsServer, SilentConnectionsDelayNoClient) {
    start(kDefaults);  // the shipped 5 s handshake bound
    // Making the key now keeps its generation time out of the first measured exchange.
    manager->getServerCertificate();  // its key is made once, before the clock runs
    // Silent connections are added up to each count and kept open; 200 is
    // more than the handshakes driven at once.
    std::vector<int> silent;
    // The counts are cumulative: 1 socket, then 2 more to reach 3, then 17 more to reach 20, then
    // 180 more to reach 200. All of them stay open until the end.
    for (const int count : {1, 3, 20, 200}) {
        SCOPED_TRACE(count);
        while (static_cast<int>(silent.size()) < count) {
            silent.push_back(tls_test::connectLoopback(tlsPort));
            ASSERT_GE(silent.back(), 0);
        }
        // A snapshot of client-side ports already connected to tlsPort, including every silent
        // socket, so the new s_client connection is the one port not in it.
        const std::set<int> before = clientsOf(tlsPort);
        OpenSSLProcess client;
        ASSERT_TRUE(client.start({"s_client", "-connect", "127.0.0.1:" + std::to_string(tlsPort), "-ign_eof"}));
        // Timed from its connection: starting the program can take a second
        // on a loaded machine, and the server has no part in it.
        std::chrono::steady_clock::time_point begin;
        // begin is reset on every poll, so it ends as the time of the first poll that sees the new
        // connection. The measurement therefore starts at the client's connect, within one poll
        // interval, not at process start.
        ASSERT_TRUE(waitFor(
            [&] {
                begin = std::chrono::steady_clock::now();
                for (int local : clientsOf(tlsPort))
                    if (!before.count(local)) return true;
                return false;
            },
            10000))
            << client.output();
        ASSERT_TRUE(client.waitOutput("---\n", 10000)) << client.output();
        UniRef<SIPRequest> options = manager->newRequest(SIPMethodMask::OPTIONS, tlsPort, "TLS");
        client.writeStdin(options->toString(false).c_str());
        ASSERT_TRUE(client.waitOutput("SIP/2.0 200", 10000)) << client.output();
        const long took = msSince(begin);
        std::printf("TLS OPTIONS answered in %ld ms beside %d silent connections\n", took, count);
        // One second is the limit for a handshake plus OPTIONS, whatever the number of silent
        // connections.
        EXPECT_LT(took, 1000);
    }
    for (int fd : silent) close(fd);
}

TEST_F(SipTlsServer, AcceptedAddressesAreRecorded) {
    start(kDefaults);
    // A plain TCP connection to the SIP port; this test does not use the TLS port.
    const int fd = tls_test::connectLoopback(config.sipPort);
    ASSERT_GE(fd, 0);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    // The key is our client address as the server sees it, built from the socket's own local port.
    const std::string peer = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    EXPECT_TRUE(waitFor([&] { return !manager->getAcceptedAddress(peer).empty(); }, 5000));
    // The recorded value is the server-side address and port the connection was accepted on.
    EXPECT_EQ(manager->getAcceptedAddress(peer), "127.0.0.1:" + std::to_string(config.sipPort));
    close(fd);
}

// Makes the registrar role a plain switch, so one manager can produce both kinds of certificate
// ID.
class RegistrarManager : public TestSIPManager {
public:
    using TestSIPManager::TestSIPManager;
    bool registrar = false;

protected:
    bool isRegistrarRole() const override { return registrar; }
};

TEST(SipCertificateId, FitsSixtyCharacters) {
    LogCapture log("dudarodezozer.SIPManager");
    TlcEpConfig config = loopbackConfig(5070);
    const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // "sips:" + 30 + "@" + 39 is 75 characters: the user part gives way.
    const std::string host = std::string(26, 'h') + ".example.test";
    config.localAddress = (std::string(30, 'u') + "@" + host).c_str();
    RegistrarManager manager(nullptr, config);
    const std::string id = manager.makeCertificateID().c_str();
    ASSERT_EQ(id.size(), 60u) << id;
    EXPECT_EQ(id.substr(0, 5), "sips:");
    EXPECT_EQ(id.substr(20), "@" + host);
    // The 15 characters after "sips:" replace the user part and must all come from the
    // 62-character alphabet.
    const std::string random = id.substr(5, 15);
    EXPECT_EQ(random.find_first_not_of(alphabet), std::string::npos) << random;
    EXPECT_TRUE(log.appender().contains("WARN |Randomized user part in SIP URI \"" + id + "\" for X.509 certificate."));
    // A second call gives a new random part, so the ID is not fixed per configuration.
    EXPECT_NE(manager.makeCertificateID().c_str(), id);

    // A short user part cannot make room: the whole URI is random.
    config.localAddress = ("alice@" + std::string(48, 'h') + ".example.test").c_str();
    const std::string whole = manager.makeCertificateID().c_str();
    ASSERT_EQ(whole.size(), 60u) << whole;
    EXPECT_EQ(whole.substr(0, 5), "sips:");
    EXPECT_EQ(whole[20], '@');
    EXPECT_EQ(whole.substr(5, 15).find_first_not_of(alphabet), std::string::npos);
    EXPECT_EQ(whole.substr(21).find_first_not_of(alphabet), std::string::npos);
    EXPECT_TRUE(log.appender().contains("WARN |Randomized SIP URI \"" + whole + "\" for X.509 certificate."));

    config.localAddress = "alice@example.test";
    EXPECT_EQ(std::string(manager.makeCertificateID().c_str()), "sips:alice@example.test");

    // In the registrar role, the ID is "sip:" followed by the SIP domain, with no user part.
    manager.registrar = true;
    config.sipDomain = "example.test";
    EXPECT_EQ(std::string(manager.makeCertificateID().c_str()), "sip:example.test");
    config.sipDomain = std::string(57, 'd').c_str();
    EXPECT_EQ(std::string(manager.makeCertificateID().c_str()), "sip:127.0.0.1");
    EXPECT_TRUE(log.appender().contains("ERROR|SIP domain too long for X.509 certificates."));
}

// Our INVITE to sips:bob@example.test: dnsmasq gives the SRV of
// _sips._tcp.example.test, stunnel (with the certificate under test) ends
// TLS in front of a sipp server on TCP.
class SipTlsStunnel : public SipTls {
protected:
    // Tests are skipped, not failed, when sipp, stunnel4 or dnsmasq is missing. dnsmasq answers
    // example.test itself (--local), maps the _sips._tcp SRV record to sip.example.test on the
    // chosen TLS port, and maps that host to 127.0.0.1.
    void SetUp() override {
        SipTls::SetUp();
        if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
        if (access("/usr/bin/stunnel4", X_OK) != 0) GTEST_SKIP() << "stunnel4 is not installed";
        if (!dnstest::Dnsmasq::available()) GTEST_SKIP() << "dnsmasq is not installed";
        tlsPort = tls_test::freePort();
        dns = std::make_unique<dnstest::Dnsmasq>(std::vector<std::string>{
            "--local=/example.test/", "--srv-host=_sips._tcp.example.test,sip.example.test," + std::to_string(tlsPort),
            "--host-record=sip.example.test,127.0.0.1"});
        ASSERT_TRUE(dns->started());
        config = loopbackConfig(freeSipPort(true));
        config.tlsServerSocket = false;
        config.registrarEnabled = false;
        // The hook runs before the endpoint is initialized, so a subclass's changes to config are
        // in place when the manager is created.
        prepare(config);
        endpoint = std::make_unique<SipTestEndpoint>(fastTiming(100));
        endpoint->setListener(&listener);
        ASSERT_EQ(endpoint->initialize(0, config), 0);
        sip = endpoint->manager();
        // The manager's DNS lookups go to dnsmasq on loopback rather than the system resolver.
        sip->getDNSClient()->setServerIP(kLoopback);
        sip->getDNSClient()->setServerPort(dns->port());
    }
    void TearDown() override {
        // The endpoint is shut down before the base class stops its manager and clears the trusted
        // CA.
        if (endpoint) endpoint->uninitialize();
        SipTls::TearDown();
    }
    virtual void prepare(TlcEpConfig&) {}

    // sipp's server on TCP (the built-in answering one, or the scenario
    // xml) and stunnel in front of it with cert.
    void startPeers(const std::string& cert, const std::string& xml = "") {
        // sipp runs either its built-in UAS (-sn uas) or the given scenario, over a single TCP
        // socket (-t t1). It handles one call (-m 1) and then exits, and it is wrapped in timeout
        // 40 so it cannot outlive the test. Its messages are traced to a per-certificate file that
        // the tests read afterwards.
        sippPort = freeSipPort();
        trace = file("sipp-" + cert + ".log");
        std::string role = "-sn uas";
        if (!xml.empty()) {
            tls_test::writeFile(file("scenario.xml"), xml);
            role = "-sf " + file("scenario.xml") + " -timeout_error";
        }
        const std::string sippLine = "exec timeout 40 sipp " + role + " -t t1 -i 127.0.0.1 -p " + std::to_string(sippPort) + " -mp " +
                                     std::to_string(freeSipPort()) + " -m 1 -nostdin -timeout 30s -trace_msg " +
                                     "-message_file " + trace + " >" + file("sipp.out") + " 2>&1";
        ASSERT_TRUE(sippProcess.start({"sh", "-c", sippLine}));
        const std::string conf = file("stunnel-" + cert + ".conf");
        // stunnel runs in the foreground with no pid file. It accepts TLS on tlsPort with the
        // chosen certificate and key, and forwards plain TCP to sipp.
        tls_test::writeFile(conf, "foreground = yes\npid =\ndebug = 4\noutput = " + file("stunnel.log") +
                                      "\n[sip]\naccept = 127.0.0.1:" + std::to_string(tlsPort) +
                                      "\nconnect = 127.0.0.1:" + std::to_string(sippPort) + "\ncert = " +
                                      file(cert + ".pem") + "\nkey = " + file(cert + ".key") + "\n");
        ASSERT_TRUE(stunnel.start({"stunnel4", conf}));
        // Both ports must accept a connection before the test sends anything; on failure, sipp's
        // own output is shown.
        for (int port : {sippPort, tlsPort}) {
            ASSERT_TRUE(waitFor(
                [&] {
                    const int fd = tls_test::connectLoopback(port);
                    if (fd >= 0) close(fd);
                    return fd >= 0;
                },
                10000))
                << port << tls_test::readFile(file("sipp.out"));
        }
    }
    // stunnel is stopped first, so no connection is relayed to a sipp that is going away.
    void stopPeers() {
        stunnel.stop();
        sippProcess.stop();
    }

    UniRef<SIPRequest> invite() {
        const URI target("sips:bob@example.test", "sips");
        UniRef<SIPRequest> r(new SIPRequest(sip, SIPMethodMask::INVITE, target));
        UniRef<SIPHeaderField_ToFrom> to(new SIPHeaderField_ToFrom(true, UniStr(), target));
        r->addField(to.get());
        UniRef<SIPHeaderField_ToFrom> from(new SIPHeaderField_ToFrom(false, UniStr(), sip->getLocalURI(UniStr("TLS"))));
        from->generateTag();
        r->addField(from.get());
        r->complete();
        r->setTransport("TLS");
        sip->addContact(r.get(), UniStr("TLS"));
        UniRef<SIPHeaderField_integer> length(new SIPHeaderField_integer(SIP_HDR_CONTENT_LENGTH, 0));
        r->addField(length.get());
        return r;
    }

    std::unique_ptr<dnstest::Dnsmasq> dns;
    RegListener listener;
    std::unique_ptr<SipTestEndpoint> endpoint;
    TestSIPManager* sip = nullptr;
    http_test::Child sippProcess;
    http_test::Child stunnel;
    std::string trace;
    int tlsPort = 0;
    int sippPort = 0;
};

TEST_F(SipTlsStunnel, InviteReachesSippOnlyThroughAMatchingCertificate) {
    startPeers("server");
    UniRef<SIPRequest> r = invite();
    EXPECT_GT(sip->sendRequest(r.get()), 0);
    // The wait ends when the manager's byeDone count rises; the sipp trace is shown when it does
    // not.
    EXPECT_TRUE(waitFor([&] { return sip->byeDone > 0; }, 15000)) << tls_test::readFile(trace);
    EXPECT_NE(tls_test::readFile(trace).find("INVITE sips:bob@example.test SIP/2.0"), std::string::npos);
    stopPeers();

    // elsewhere is trusted but names elsewhere.test, and rogue_server names example.test but has
    // an untrusted CA. Both must be refused before any SIP text reaches sipp.
    for (const char* cert : {"elsewhere", "rogue_server"}) {
        SCOPED_TRACE(cert);
        startPeers(cert);
        UniRef<SIPRequest> refused = invite();
        EXPECT_EQ(sip->sendRequest(refused.get()), SIPManager::SEND_TLS_FAILED);
        stopPeers();
        // The trace is read after stopPeers, so sipp has finished writing it; finding no INVITE
        // proves nothing passed stunnel.
        EXPECT_EQ(tls_test::readFile(trace).find("INVITE"), std::string::npos) << tls_test::readFile(trace);
    }
}

// Registration with only TLS: through dnsmasq's SRV and stunnel to a sipp
// registrar on TCP that checks the forms and the Digest response.
class SipTlsRegistrar : public SipTlsStunnel {
protected:
    // Only TLS is enabled, so the registration cannot fall back to UDP or TCP.
    void prepare(TlcEpConfig& c) override {
        c.useUDP = false;
        c.useTCP = false;
        c.useTLS = true;
        c.localAddress = "alice@example.test";
        // The server a challenge may come from; the client's domain is
        // the one the request goes to.
        c.registrarEnabled = true;
        c.registrarHost = "127.0.0.1";
    }
    // The registration client's timer is destroyed before the endpoint it was created with is torn
    // down.
    void TearDown() override {
        if (client) client->destroyTimer();
        SipTlsStunnel::TearDown();
    }
    UniRef<TlcRegClientLocalSIP> client;
};

TEST_F(SipTlsRegistrar, DigestOverTlsInBothUriForms) {
    // In the regular expressions below, a dot matches any single character, such as the quote
    // around this method list.
    const std::string methods = ";methods=.INVITE,CANCEL,ACK,OPTIONS,INFO,BYE,MESSAGE,UPDATE,PUBLISH.";
    for (bool tlsMode : {false, true}) {
        SCOPED_TRACE(tlsMode ? "SIP-TLS mode" : "sips");
        // The Contact is expected to carry the manager's real TLS listening port.
        const std::string port = std::to_string(sip->getSignalingPortTLS());
        const std::string requestLine = tlsMode ? "^REGISTER sip:example.test;transport=tls SIP/2.0"
                                                : "^REGISTER sips:example.test SIP/2.0";
        // No angle brackets: the expressions stand in an XML attribute.
        const std::string contact = tlsMode ? "Contact: .*.sip:alice@[^;]*:" + port + ";transport=tls." + methods +
                                                  ";proxy=replace"
                                            : "Contact: .*.sips:alice@[^;]*:" + port + "." + methods;
        // The URI expected inside the Authorization header matches the request's form: sip with
        // transport=tls, or sips.
        const std::string uri = tlsMode ? "sip:example.test;transport=tls" : "sips:example.test";
        // The first REGISTER is checked and answered with a 401 challenge; the second must carry
        // matching credentials. When verifyauth sets ok, the nop jumps to the 200. Otherwise sipp
        // waits 100 ms for an OPTIONS that never comes, so the scenario fails without answering
        // 200.
        const std::string body =
            "  <recv request=\"REGISTER\" timeout=\"20000\">\n    <action>\n" + check(requestLine, "a1") +
            check(contact, "a2") + check("Via: SIP/2.0/TLS ", "a3") + "    </action>\n  </recv>\n" +
            reply("401 Unauthorized",
                  "      WWW-Authenticate: Digest realm=\"example.test\", nonce=\"9d3e\", qop=\"auth\"\n") +
            "  <recv request=\"REGISTER\" timeout=\"10000\">\n    <action>\n" +
            check("Authorization: Digest .*uri=." + uri + ".", "b1") + check(requestLine, "b2") +
            "      <verifyauth assign_to=\"ok\" username=\"alice\" password=\"secret\"/>\n    </action>\n  </recv>\n"
            "  <nop test=\"ok\" next=\"good\"/>\n"
            "  <recv request=\"OPTIONS\" timeout=\"100\"/>\n"
            "  <label id=\"good\"/>\n" +
            reply("200 OK", "      Contact: <sips:alice@127.0.0.1>;expires=3600\n");
        // stunnel presents the trusted example.test certificate, so only the REGISTER checks
        // decide the outcome.
        startPeers("server", scenario(body, "a1,a2,a3,b1,b2"));
        client = UniRef<TlcRegClientLocalSIP>(new TlcRegClientLocalSIP(endpoint.get()));
        client->setUserDomain("alice@example.test");
        // false registers with sips URIs, true with sip URIs and transport=tls; the scenario's
        // expected request line, Contact and Digest uri follow the same choice.
        client->setSipTlsMode(tlsMode);
        endpoint->gkRegister(client.get());
        EXPECT_TRUE(listener.waitEvent("reg:2:")) << listener.dump() << tls_test::readFile(trace);
        // sipp answers 200 only after its checks and verifyauth passed.
        EXPECT_TRUE(listener.waitEvent("result:example.test:1")) << listener.dump();
        // sipp exits after its single call (-m 1), so its exit marks the end of the scenario.
        EXPECT_TRUE(waitFor([&] { return !sippProcess.running(); }, 10000));
        stopPeers();
        // Per-iteration cleanup leaves the second URI form with a fresh client, listener and sipp.
        client->destroyTimer();
        endpoint->removeRegClient(client.get());
        client.reset();
        listener.reset();
    }
}
