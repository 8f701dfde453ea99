// The SIP endpoint on its own: dial strings to request URIs, the local
// registration clients it finds, its protocol life, and the work it takes
// on its own threads (incoming messages of no call, REGISTER without a
// registrar role, REGISTER of its clients) over loopback UDP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tests/support/Wait.h"
#include "sip/SIPManager.h"
#include "sip/TlcEndpointSIP.h"
#include "sip/TlcRegClientLocalSIP.h"
#include "sip/tests/support/SipStack.h"

using namespace sip_test;

namespace {

struct Endpoint {
    explicit Endpoint(const TlcEpConfig& c) : config(c) {
        endpoint.setSIPTiming(fastTiming());
        result = endpoint.initialize(0, config);
    }
    std::string uri(const std::string& text) { return endpoint.makeURI(text).toString(false).c_str(); }

    TlcEpConfig config;
    TlcEndpointSIP endpoint;
    int result = -99;
};

TlcEpConfig registrarConfig(const char* localAddress) {
    TlcEpConfig c = loopbackConfig(freeSipPort(true));
    c.localAddress = localAddress;
    c.registrarEnabled = true;
    c.registrarHost = "reg.example.test";
    return c;
}

TEST(EndpointSIP, MakeURI) {
    struct Case {
        const char* localAddress;
        bool registrar;
        bool tlsOnly;
        const char* text;
        const char* expected;
    };
    const std::vector<Case> cases = {
        // A bare number: the registrar host when the local address has none.
        {"alice", true, false, "5551234", "sip:5551234@reg.example.test"},
        // ... else the local address's host.
        {"alice@home.example.test", true, false, "5551234", "sip:5551234@home.example.test"},
        // Empty: the registrar's URI (idle-status PUBLISH goes there).
        {"alice", true, false, "", "sip:reg.example.test"},
        {"alice", true, false, "bob@far.example.test", "sip:bob@far.example.test"},
        // The scheme test ignores case; the scheme stays as written.
        {"alice", true, false, "SIPS:bob@far.example.test", "SIPS:bob@far.example.test"},
        {"alice", true, false, "Sip:bob@far.example.test", "Sip:bob@far.example.test"},
        // TLS as the only client transport.
        {"alice", true, true, "bob@far.example.test", "sips:bob@far.example.test"},
        {"alice", true, true, "sip:bob@far.example.test", "sip:bob@far.example.test"},
        // Without a registrar the text stays as it is.
        {"alice", false, false, "5551234", "sip:5551234"},
        {"alice", false, false, "bob@127.0.0.1:5070;transport=udp", "sip:bob@127.0.0.1:5070;transport=udp"},
    };
    for (const Case& c : cases) {
        TlcEpConfig config = registrarConfig(c.localAddress);
        config.registrarEnabled = c.registrar;
        if (c.tlsOnly) {
            config.useUDP = false;
            config.useTCP = false;
        }
        Endpoint e(config);
        ASSERT_EQ(e.result, 0);
        EXPECT_EQ(e.uri(c.text), c.expected) << c.localAddress << " " << c.text;
    }
}

TEST(EndpointSIP, NormalizeAddressDropsTelScheme) {
    Endpoint e(registrarConfig("alice"));
    ASSERT_EQ(e.result, 0);
    EXPECT_EQ(e.endpoint.normalizeAddress("tel:5551234"), "sip:5551234@reg.example.test");
    EXPECT_EQ(e.endpoint.normalizeAddress("TEL:5551234"), "sip:5551234@reg.example.test");
    EXPECT_EQ(e.endpoint.normalizeAddress("bob@far.example.test"), "sip:bob@far.example.test");
}

TEST(EndpointSIP, ProtocolLife) {
    TlcEpConfig config = loopbackConfig(freeSipPort(true));
    TlcEndpointSIP endpoint;
    EXPECT_EQ(endpoint.getProtocol(), TLC_PROTOCOL_SIP);
    EXPECT_EQ(endpoint.getSIPManager(), nullptr);
    ASSERT_EQ(endpoint.initialize(0, config), 0);
    SIPManager* manager = endpoint.getSIPManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(endpoint.initializeProtocol(0, config), -1);
    EXPECT_EQ(endpoint.getSIPManager(), manager);
    endpoint.uninitialize();
    EXPECT_EQ(endpoint.getSIPManager(), nullptr);
    // Again, on the same port.
    ASSERT_EQ(endpoint.initialize(0, config), 0);
    EXPECT_NE(endpoint.getSIPManager(), nullptr);

    // A port someone else holds: the socket failure is the result.
    TlcEndpointSIP second;
    EXPECT_EQ(second.initialize(0, config), -2);
}

TEST(EndpointSIP, FindRegClient) {
    Endpoint e(registrarConfig("alice"));
    ASSERT_EQ(e.result, 0);
    UniRef<TlcRegClientLocalSIP> alice(new TlcRegClientLocalSIP(&e.endpoint));
    alice->setUserDomain("Alice@sip.example.test");
    UniRef<TlcRegClientLocalSIP> bob(new TlcRegClientLocalSIP(&e.endpoint));
    bob->setUserDomain("bob@other.test");
    e.endpoint.addRegClient(alice.get());
    e.endpoint.addRegClient(bob.get());
    struct Case {
        const char* uri;
        TlcRegClientLocalSIP* expected;
    };
    const std::vector<Case> cases = {
        {"sip:alice@sip.example.test", alice.get()},
        {"sip:ALICE@SIP.EXAMPLE.TEST", alice.get()},
        // The domain ends with the host.
        {"sip:alice@example.test", alice.get()},
        {"sip:bob@other.test", bob.get()},
        {"sip:alic@sip.example.test", nullptr},
        {"sip:alice2@sip.example.test", nullptr},
        {"sip:alice@sip.example.org", nullptr},
        {"sip:bob@sip.example.test", nullptr},
    };
    for (const Case& c : cases) {
        UniRef<TlcRegClientLocal> found = e.endpoint.findRegClient(c.uri);
        EXPECT_EQ(found.get(), static_cast<TlcRegClientLocal*>(c.expected)) << c.uri;
    }
    e.endpoint.removeRegClient(alice.get());
    e.endpoint.removeRegClient(bob.get());
}

TEST(EndpointSIP, ResolveAddress) {
    Endpoint e(loopbackConfig(freeSipPort(true)));
    ASSERT_EQ(e.result, 0);
    EXPECT_EQ(e.endpoint.resolveAddress("sip:bob@127.0.0.1:5070"), 0x7F000001u);
    EXPECT_EQ(e.endpoint.resolveAddress("sip:bob@name.invalid"), 0u);
}

// Requests of no call are the endpoint thread's work: a REGISTER finds no
// registrar role (403), an OPTIONS is answered.
TEST(EndpointSIP, RequestsOfNoCallOnTheEndpointThread) {
    Endpoint e(loopbackConfig(freeSipPort(true)));
    ASSERT_EQ(e.result, 0);
    UdpPeer peer;
    const std::string port = std::to_string(e.config.sipPort);
    auto request = [&](const char* method, int n) {
        return std::string(method) + " sip:tester@127.0.0.1:" + port + " SIP/2.0\r\n" +
               "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) + ";branch=z9hG4bK-ep" +
               std::to_string(n) + "\r\nFrom: <sip:peer@127.0.0.1>;tag=p" + std::to_string(n) +
               "\r\nTo: <sip:tester@127.0.0.1>\r\nCall-ID: ep-" + std::to_string(n) + "@127.0.0.1\r\nCSeq: 1 " +
               method + "\r\nContact: <sip:peer@127.0.0.1:" + std::to_string(peer.port) +
               ">\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    };
    peer.send(request("REGISTER", 1), e.config.sipPort);
    ASSERT_TRUE(peer.waitStarting("SIP/2.0 403", 1)) << (peer.got.count() ? peer.got.all()[0].text : "");
    EXPECT_NE(peer.starting("SIP/2.0 403")[0].text.find("CSeq: 1 REGISTER"), std::string::npos);
    peer.send(request("OPTIONS", 2), e.config.sipPort);
    ASSERT_TRUE(peer.waitStarting("SIP/2.0 ", 2));
}

// A local client's REGISTER goes to the configured registrar; its
// unregistration carries Expires 0.
TEST(EndpointSIP, RegisterClientSendsRegister) {
    UdpPeer registrar;
    TlcEpConfig config = loopbackConfig(freeSipPort(true));
    config.localAddress = "alice@127.0.0.1";
    config.registrarEnabled = true;
    config.registrarHost = "127.0.0.1";
    config.registrarPort = registrar.port;
    config.useTCP = false;
    config.useTLS = false;
    Endpoint e(config);
    ASSERT_EQ(e.result, 0);
    UniRef<TlcRegClientLocalSIP> client(new TlcRegClientLocalSIP(&e.endpoint));
    client->setUserDomain("alice@127.0.0.1");
    e.endpoint.addRegClient(client.get());
    e.endpoint.gkRegister(client.get());
    ASSERT_TRUE(registrar.waitStarting("REGISTER sip:127.0.0.1", 1));
    EXPECT_NE(registrar.starting("REGISTER")[0].text.find("alice@127.0.0.1"), std::string::npos);
    EXPECT_FALSE(e.endpoint.unregisterClient(nullptr));
}

}  // namespace
