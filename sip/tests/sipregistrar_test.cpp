// The registrar role on its own: the remote endpoint's records read from
// its REGISTER, the REGISTER answers (domain, "*", expiry), Digest with
// sipp as the registering client, the stream connection a registration
// lives on, and the check of an INVITE from a registered endpoint. The
// registrar's owner (which decides) is played by the test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/Inbox.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/SIPAuth.h"
#include "sip/SIPAuthServer.h"
#include "sip/SIPManager.h"
#include "sip/SIPRFC2616Connection.h"
#include "sip/SIPRequest.h"
#include "sip/TlcEndpointSIP.h"
#include "sip/TlcGatekeeperRegistrationRequestSIP.h"
#include "sip/TlcRegClientRemoteSIP.h"
#include "sip/tests/support/FakeManager.h"
#include "sip/tests/support/SipStack.h"
#include "telephony/call/TlcGatekeeper.h"

using namespace sip_test;

namespace {

// POSIX extended search; the first group (the whole match without one),
// or nothing when it does not match.
bool search(const std::string& text, const std::string& pattern, std::string* group = nullptr) {
    // Returns false if the pattern does not compile, with nothing to free. Otherwise it searches
    // once with REG_EXTENDED.
    regex_t re;
    if (regcomp(&re, pattern.c_str(), REG_EXTENDED) != 0) return false;
    regmatch_t m[2];
    const bool ok = regexec(&re, text.c_str(), 2, m, 0) == 0;
    if (ok && group) {
        const regmatch_t& g = m[1].rm_so >= 0 ? m[1] : m[0];
        *group = text.substr(g.rm_so, g.rm_eo - g.rm_so);
    }
    // Freed on both the match and no-match paths once the pattern has compiled.
    regfree(&re);
    return ok;
}

// --- Records read from a REGISTER (no network). ---

UniRef<SIPRequest> parse(SIPMessageManager* manager, const std::string& text) {
    // The text is parsed by the given manager. dynamic_cast yields null when the text is a
    // response rather than a request.
    UniRef<SIPMessage> m(SIPMessage::createFromText(manager, text));
    return UniRef<SIPRequest>::retain(dynamic_cast<SIPRequest*>(m.get()));
}

std::string registerText(const std::string& extra, const std::string& contact = "<sip:bob@192.0.2.7:5090>",
                         const std::string& uri = "sip:reg.example.test", const std::string& callId = "reg-1") {
    // Builds a REGISTER from fixed headers. The Contact line is left out when contact is empty.
    // Each header in extra must end with CRLF, because extra is inserted as is before
    // Content-Length.
    std::string t = "REGISTER " + uri + " SIP/2.0\r\n";
    t += "Via: SIP/2.0/UDP 192.0.2.7:5090;branch=z9hG4bK-r1\r\n";
    t += "Max-Forwards: 70\r\n";
    t += "From: <sip:bob@reg.example.test>;tag=f1\r\n";
    t += "To: \"Bob\" <sip:bob@reg.example.test;user=phone>\r\n";
    t += "Call-ID: " + callId + "\r\nCSeq: 1 REGISTER\r\n";
    if (!contact.empty()) t += "Contact: " + contact + "\r\n";
    return t + extra + "Content-Length: 0\r\n\r\n";
}

// A client holding one REGISTER; the client/request cycle is cut at the end.
struct Held {
    // Builds a remote client with no endpoint but with the given authentication config, plus a
    // registration request for the parsed REGISTER. The client and request then refer to each
    // other, and the destructor breaks that link.
    Held(SIPAuthServerConfig* config, const std::string& text) {
        message = parse(&manager, text);
        message->remoteAddress = 0xC0000207;
        message->remotePort = 5090;
        client = UniRef<TlcRegClientRemoteSIP>(new TlcRegClientRemoteSIP(nullptr, config));
        request = UniRef<TlcGatekeeperRegistrationRequestSIP>(
            new TlcGatekeeperRegistrationRequestSIP(client.get(), message.get()));
        client->setRequest(request.get());
    }
    // Clearing the client's request breaks the reference cycle so both objects can be released.
    ~Held() { client->setRequest(nullptr); }
    // Declared first, so it is destroyed after the message it parsed.
    FakeManager manager;
    UniRef<SIPRequest> message;
    UniRef<TlcRegClientRemoteSIP> client;
    UniRef<TlcGatekeeperRegistrationRequestSIP> request;
};

TEST(RegistrarRecords, IdentityFromTheRegister) {
    UniRef<SIPAuthServerConfig> config(new SIPAuthServerConfig("VX", 0x02));
    Held h(config.get(),
           registerText("Expires: 3600\r\nUser-Agent: Phone/1.0\r\nX-Brantel-PXS-Token: t0k\r\n"
                        "Authorization: Digest username=\"bobby\",realm=\"VX\",nonce=\"1\",uri=\"x\",response=\"1\"\r\n",
                        "<sip:bob@192.0.2.7:5090;transport=udp>;expires=120"));
    TlcRegClientRemoteSIP& c = *h.client;
    // The binding is the Contact URI with its URI parameter kept and the header's ;expires
    // dropped.
    EXPECT_EQ(c.getBinding(), "sip:bob@192.0.2.7:5090;transport=udp");
    // The alias and user name come from the address of record, without the display name or the
    // ;user=phone parameter.
    EXPECT_EQ(c.getAlias(), "sip:bob@reg.example.test");
    ASSERT_EQ(c.getAliases().getCount(), 1);
    EXPECT_EQ(c.getAliases().get(0).getType(), TLC_ALIAS_SIPURI);
    EXPECT_EQ(c.getUserName(), "bob");
    // The token comes from the token header and the product ID from User-Agent.
    EXPECT_EQ(c.getToken(), "t0k");
    EXPECT_EQ(c.getProductID(), "Phone/1.0");
    EXPECT_EQ(c.getConnectionAddress(), "192.0.2.7");
    EXPECT_EQ(c.getConnectionPort(), 5090);
    EXPECT_EQ(c.getProtocolName(), "SIP");
    EXPECT_EQ(c.getCallID(), "reg-1");
    // No stream connection carried this REGISTER, so the connection ID is -1.
    EXPECT_EQ(c.getConnectionID(), -1);
    EXPECT_FALSE(c.needsNoAuthentication());
    EXPECT_NE(c.toString().find(", binding[sip:bob@192.0.2.7:5090;transport=udp]"), std::string::npos);
    // The request's user name comes from the Authorization header ("bobby"), not from the address
    // of record ("bob").
    EXPECT_EQ(h.request->getUserName(), "bobby");
    // The Contact's expires=120 takes precedence over the Expires: 3600 header.
    EXPECT_EQ(h.request->getRequestedExpiry(), 120);
    EXPECT_EQ(h.request->getAuthenticationScheme(), TlcGatekeeperRegistrationRequest::AUTH_SCHEME_DIGEST);

    // Nothing held: empty answers.
    UniRef<TlcRegClientRemoteSIP> empty(new TlcRegClientRemoteSIP(nullptr, nullptr));
    // A client with no request answers with an empty binding, port 0 and connection ID -1.
    EXPECT_EQ(empty->getBinding(), "");
    EXPECT_EQ(empty->getConnectionPort(), 0);
    EXPECT_EQ(empty->getConnectionID(), -1);
}

TEST(RegistrarRecords, RequestedExpiryAndScheme) {
    // Scheme values as the cases use them: 2 for Digest, 1 when no usable credentials are present,
    // and 0 for another scheme.
    struct Case {
        const char* extra;
        const char* contact;
        bool digest;
        int expiry;
        int scheme;
    };
    const char* creds = "Authorization: Digest username=\"b\",realm=\"VX\",nonce=\"1\",uri=\"x\",response=\"1\"\r\n";
    // Kept as a named string because the cases store its c_str() pointer, which must stay valid
    // for the whole loop.
    const std::string withExpires = std::string("Expires: 3600\r\n") + creds;
    const std::vector<Case> cases = {
        {withExpires.c_str(), "<sip:b@192.0.2.7>;expires=120", true, 120, 2},
        {withExpires.c_str(), "<sip:b@192.0.2.7>", true, 3600, 2},
        {"", "<sip:b@192.0.2.7>", true, -1, 1},
        {"", "", true, -1, 1},
        // Credentials for another realm count as none; another scheme is 0.
        {"Authorization: Digest username=\"b\",realm=\"other\",nonce=\"1\"\r\n", "<sip:b@192.0.2.7>", true, -1, 1},
        {"Proxy-Authorization: NTLM realm=\"VX\",targetname=\"x\"\r\n", "<sip:b@192.0.2.7>", true, -1, 0},
        {"Authorization: digest username=\"b\",realm=\"VX\"\r\n", "<sip:b@192.0.2.7>", true, -1, 2},
        // Without Digest configuration there is nothing to match.
        {creds, "<sip:b@192.0.2.7>", false, -1, 1},
    };
    UniRef<SIPAuthServerConfig> config(new SIPAuthServerConfig("VX", 0x02));
    for (const Case& c : cases) {
        // Cases with digest false pass a null config. With no config, Digest credentials count as
        // none and no user name is read.
        Held h(c.digest ? config.get() : nullptr, registerText(c.extra, c.contact));
        EXPECT_EQ(h.request->getRequestedExpiry(), c.expiry) << c.extra << c.contact;
        EXPECT_EQ(h.request->getAuthenticationScheme(), c.scheme) << c.extra << c.contact;
        if (!c.digest) {
            EXPECT_EQ(h.request->getUserName(), "");
        }
    }
}

// The secret given with a check is kept on success and used when none is
// given; a failed check forgets it. Without Digest every request passes.
TEST(RegistrarRecords, AuthenticateKeepsTheAcceptedSecret) {
    // With no config, the client needs no authentication and every request passes with 200, even
    // with a null secret and a null challenge list.
    Held open(nullptr, registerText(""));
    EXPECT_TRUE(open.client->needsNoAuthentication());
    EXPECT_EQ(open.client->authenticate(open.message.get(), nullptr, nullptr), 200);

    UniRef<SIPAuthServerConfig> config(new SIPAuthServerConfig("VX", 0x02));
    Held h(config.get(), registerText(""));
    SIPHeaderFieldList challenge;
    const UniStr secret("secret");
    // An unsigned REGISTER checked against a secret gets 401 and exactly one challenge header.
    ASSERT_EQ(h.client->authenticate(h.message.get(), &secret, &challenge), 401);
    ASSERT_EQ(challenge.size(), 1u);
    // Signs a REGISTER with the given password and cnonce. Every call uses the same challenge
    // text, so each request sends nonce count 1.
    auto signedRegister = [&](const UniStr& challengeText, const char* password, const char* cnonce) {
        const UniStr creds = SIPAuth::makeDigestCredentials(challengeText, "bob", password, "REGISTER",
                                                            "sip:reg.example.test", cnonce);
        return parse(&h.manager, registerText("Authorization: " + std::string(creds.c_str()) + "\r\n"));
    };
    const UniStr challengeText = challenge[0]->getValue();
    UniRef<SIPRequest> first = signedRegister(challengeText, "secret", "c1");
    // Success keeps "secret" for later checks.
    EXPECT_EQ(h.client->authenticate(first.get(), &secret, nullptr), 200);
    // The kept secret checks the next one (nc 1 again is a replay).
    UniRef<SIPRequest> again = signedRegister(challengeText, "secret", "c2");
    // No secret is passed, so the kept one is used. The nonce count 1 is repeated, so this is
    // rejected as a replay with 401.
    EXPECT_EQ(h.client->authenticate(again.get(), nullptr, nullptr), 401);
    const UniStr wrong("guess");
    challenge.clear();
    // A check with the wrong secret returns a fresh challenge. A request then signed with the
    // right password, with no secret passed, gets 403, so the kept secret is no longer the
    // accepted one.
    ASSERT_EQ(h.client->authenticate(h.message.get(), &wrong, &challenge), 401);
    UniRef<SIPRequest> third = signedRegister(challenge[0]->getValue(), "secret", "c3");
    EXPECT_EQ(h.client->authenticate(third.get(), nullptr, nullptr), 403);
}

// --- The role on a live endpoint. ---

// The registrar's owner: keeps the list of remote endpoints, answers each
// registration request with decide(), and records what it was told.
class RegistrarOwner {
public:
    using Decide = std::function<TlcRegistrationDecision(TlcGatekeeperRegistrationRequestSIP*)>;

    // Holds references only; the gatekeeper and the endpoint must outlive this object, and the
    // destructor stops the thread.
    RegistrarOwner(TlcGatekeeper& gatekeeper, TlcEndpointSIP& endpoint) : m_gatekeeper(gatekeeper), m_endpoint(endpoint) {}
    ~RegistrarOwner() { stop(); }

    void start() {
        // The loop waits up to 20 ms for each command, so stop() is seen within about one wait.
        m_thread = std::thread([this] {
            while (!m_stop) {
                TlcMethodContextPtr c = m_gatekeeper.takeCommand(20);
                if (c) handle(*c);
            }
        });
    }
    void stop() {
        // Sets the flag and joins the thread. It can be called more than once; after the first
        // join, joinable is false.
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    // After the endpoint stopped: cut every client/request cycle.
    void release() {
        // Gathers both the endpoints still listed and the retired ones. Each has its timer
        // destroyed, its request cleared and is removed from the gatekeeper. The lock is needed
        // because the owner thread appends to m_retired.
        std::vector<UniRef<TlcRegClientRemote>> all = m_gatekeeper.getRemoteEndpoints()->items;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            all.insert(all.end(), m_retired.begin(), m_retired.end());
            m_retired.clear();
        }
        for (auto& client : all) {
            client->destroyTimer();
            client->setRequest(nullptr);
            m_gatekeeper.removeRemoteEndpoint(client.get());
        }
    }
    UniRef<TlcRegClientRemoteSIP> client(size_t i) {
        // Returns null when the index is past the end or the entry is not a SIP remote client.
        auto items = m_gatekeeper.getRemoteEndpoints()->items;
        return i < items.size() ? UniRef<TlcRegClientRemoteSIP>::retain(
                                      dynamic_cast<TlcRegClientRemoteSIP*>(items[i].get()))
                                : nullptr;
    }
    size_t count() { return m_gatekeeper.getRemoteEndpoints()->items.size(); }

    // The default accepts after a credential check against "secret" and grants the expiry the SIP
    // side computed. With a null request it grants -1.
    Decide decide = [](TlcGatekeeperRegistrationRequestSIP* request) {
        TlcRegistrationDecision d;
        d.kind = TlcRegistrationDecision::ACCEPT_AFTER_CHECK;
        d.secret = "secret";
        d.grantedExpiry = request ? request->getGrantedExpiry() : -1;
        return d;
    };
    // Entries are "created:<text>", "request:<Call-ID>" and "unreg:<reason>:<Call-ID>", in the
    // order the commands arrived.
    Inbox<std::string> events;

private:
    void handle(TlcMethodContext& c) {
        auto* client = c.objectAs<TlcRegClientRemote>();
        switch (c.id) {
        case TlcGatekeeper_remoteEndpointCreated:
            events.add("created:" + c.text);
            break;
        case TlcGatekeeper_remoteEndpointRegistrationRequest: {
            // A registration request adds the client to the gatekeeper only if it is not listed
            // yet, so a refresh from the same client adds no second entry. The decision is posted
            // back to the endpoint together with the client and its request.
            if (!client) break;
            bool known = false;
            UniRef<TlcGatekeeper::RemoteEndpointList> list = m_gatekeeper.getRemoteEndpoints();
            for (auto& item : list->items) known = known || item.get() == client;
            if (!known) m_gatekeeper.addRemoteEndpoint(client);
            UniRef<TlcGatekeeperRegistrationRequest> request = client->getRequest();
            // Null when the request is not a SIP one; decide() then receives null.
            auto* sip = dynamic_cast<TlcGatekeeperRegistrationRequestSIP*>(request.get());
            events.add("request:" + client->getCallID());
            auto answer = std::make_unique<TlcMethodContext>(TlcGatekeeper_sendRegistrationResponse);
            answer->object = UniRef<ReferencedObject>::retain(client);
            answer->object2 = UniRef<ReferencedObject>::retain(request.get());
            // Everything is captured into the command here, so the endpoint works from these
            // values and not from the owner's state.
            answer->args.emplace_back(decide(sip));
            m_endpoint.postCommand(std::move(answer));
            break;
        }
        case TlcGatekeeper_remoteEndpointUnregistrationRequest: {
            if (!client) break;
            // ints[0] is the unregistration reason, which is echoed back to the endpoint in the
            // removal command.
            events.add("unreg:" + std::to_string(c.ints[0]) + ":" + client->getCallID());
            m_gatekeeper.removeRemoteEndpoint(client);
            {
                std::lock_guard<std::mutex> lock(m_lock);
                // The client has already been removed from the gatekeeper, so it is kept here to
                // let release() break its cycle after the endpoint stops.
                m_retired.push_back(UniRef<TlcRegClientRemote>::retain(client));
            }
            auto removal = std::make_unique<TlcMethodContext>(TlcGatekeeper_unregisterRemoteEndpoint);
            removal->object = UniRef<ReferencedObject>::retain(client);
            removal->ints[0] = c.ints[0];
            m_endpoint.postCommand(std::move(removal));
            break;
        }
        default:
            break;
        }
    }

    TlcGatekeeper& m_gatekeeper;
    TlcEndpointSIP& m_endpoint;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<UniRef<TlcRegClientRemote>> m_retired;
};

// Accepts without a check, for the expiry the SIP side grants.
TlcRegistrationDecision acceptAsGranted(TlcGatekeeperRegistrationRequestSIP* request) {
    // Accepts with no credential check, for the expiry the SIP side granted. It dereferences the
    // request, so a non-null request is required.
    TlcRegistrationDecision d;
    d.kind = TlcRegistrationDecision::ACCEPT;
    d.grantedExpiry = request->getGrantedExpiry();
    return d;
}

// Whether the owner is told the event within the wait.
bool told(RegistrarOwner& owner, const std::string& event) {
    // Polls the whole event list until the exact event appears or the default wait of waitFor runs
    // out.
    return waitFor([&] {
        for (auto& e : owner.events.all())
            if (e == event) return true;
        return false;
    });
}

class Registrar : public ::testing::Test {
protected:
    void SetUp() override {
        // Passing a gatekeeper to initialize enables the registrar role. Requests use the domain
        // reg.example.test and are challenged in realm "vorlix", with shortened SIP timers.
        config = loopbackConfig(freeSipPort(true));
        config.sipDomain = "reg.example.test";
        config.registrarRealm = "vorlix";
        endpoint.setSIPTiming(fastTiming());
        ASSERT_EQ(endpoint.initialize(0, config, &gatekeeper), 0);
        owner.start();
    }
    void TearDown() override {
        // The owner thread is stopped first so no command is posted to an endpoint that is
        // shutting down. The reference cycles are released only after the endpoint has stopped.
        owner.stop();
        endpoint.uninitialize();
        owner.release();
    }

    // A REGISTER from the UDP peer.
    std::string udpRegister(const std::string& uri, const std::string& callId, const std::string& contact,
                            const std::string& extra, int cseq = 1,
                            const std::string& to = "<sip:bob@reg.example.test>") {
        // The branch combines the Call-ID and the CSeq, so each send starts a new transaction. The
        // Via names the UDP peer's port, so answers come back to the peer.
        std::string t = "REGISTER " + uri + " SIP/2.0\r\n";
        t += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) + ";branch=z9hG4bK-" + callId + "-" +
             std::to_string(cseq) + "\r\n";
        t += "Max-Forwards: 70\r\nFrom: <sip:bob@reg.example.test>;tag=f" + callId + "\r\n";
        t += "To: " + to + "\r\nCall-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) +
             " REGISTER\r\n";
        if (!contact.empty()) t += "Contact: " + contact + "\r\n";
        return t + extra + "Content-Length: 0\r\n\r\n";
    }
    // The answer to the peer's request with that Call-ID and CSeq.
    std::string answerTo(const std::string& callId, int cseq = 1) {
        std::string found;
        // Finds a final answer: status line "SIP/2.0 " whose code does not start with 1, with the
        // same Call-ID and CSeq. It returns empty if none arrives within the wait.
        waitFor([&] {
            for (auto& d : peer.got.all())
                if (d.text.find("Call-ID: " + callId + "\r\n") != std::string::npos &&
                    d.text.find("CSeq: " + std::to_string(cseq) + " REGISTER") != std::string::npos &&
                    d.text.compare(0, 8, "SIP/2.0 ") == 0 && d.text.compare(8, 1, "1") != 0) {
                    found = d.text;
                    return true;
                }
            return false;
        });
        return found;
    }

    TlcGatekeeper gatekeeper;
    TlcEpConfig config;
    TlcEndpointSIP endpoint;
    // Declared after the gatekeeper and the endpoint it refers to, so it is destroyed before them.
    RegistrarOwner owner{gatekeeper, endpoint};
    UdpPeer peer;
};

TEST_F(Registrar, RegisterAnswers) {
    owner.decide = acceptAsGranted;
    const std::string contact = "<sip:bob@127.0.0.1:" + std::to_string(peer.port) + ">";
    struct Case {
        const char* name;
        std::string uri;
        std::string contact;
        std::string extra;
        const char* status;
        const char* contactExpires;  // in the answer; null: no Contact looked at
        std::string to = "<sip:bob@reg.example.test>";
    };
    // The cases show the grant rules. An asked 7200 in Contact is answered 3600, while 60 is kept.
    // An Expires of 100 is smaller than the Contact's 300 and is answered 100; an Expires alone of
    // 7200 is answered 7200. Another domain or address gets 403. "*" with another contact, or "*"
    // with a non-zero expiry, gets 400. Removals for nothing registered get 200.
    const std::vector<Case> cases = {
        {"7200 asked", "sip:reg.example.test", contact + ";expires=7200", "", "200", "expires=3600"},
        {"60 asked", "sip:REG.example.test", contact + ";expires=60", "", "200", "expires=60"},
        {"Expires smaller", "sip:127.0.0.1", contact + ";expires=300", "Expires: 100\r\n", "200", "expires=100"},
        {"Expires only", "sip:127.0.0.1", contact, "Expires: 7200\r\n", "200", "expires=7200"},
        {"foreign domain", "sip:other.example.test", contact, "", "403", nullptr},
        {"foreign address", "sip:10.1.2.3", contact, "", "403", nullptr},
        {"star and another", "sip:reg.example.test", "*, " + contact, "Expires: 0\r\n", "400", nullptr},
        {"star lasting", "sip:reg.example.test", "*;expires=60", "", "400", nullptr},
        {"star removal, unknown", "sip:reg.example.test", "*", "Expires: 0\r\n", "200", nullptr},
        {"expiry 0, unknown", "sip:reg.example.test", contact + ";expires=0", "", "200", nullptr},
        // URIs of other schemes read, but name nothing this registrar serves.
        {"address of record not SIP", "sip:reg.example.test", contact, "", "404", nullptr, "isbn:2983792873"},
        {"contact not SIP", "sip:reg.example.test", "<name:John_Smith>", "", "400", nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Call-IDs run case1, case2 and so on, so the later refresh and removal steps can refer to
        // a case by number.
        const std::string callId = "case" + std::to_string(++n);
        // Each case its own binding, so none looks like a restart of another.
        std::string binding = c.contact;
        const std::string bare = "<sip:bob@127.0.0.1:" + std::to_string(peer.port) + ">";
        if (binding.find(bare) != std::string::npos)
            binding.replace(binding.find(bare), bare.size(), "<sip:bob" + std::to_string(n) + "@127.0.0.1:" +
                                                                  std::to_string(peer.port) + ">");
        peer.send(udpRegister(c.uri, callId, binding, c.extra, 1, c.to), config.sipPort);
        const std::string answer = answerTo(callId);
        ASSERT_FALSE(answer.empty()) << c.name;
        // Characters 8 to 10 of "SIP/2.0 200 OK" hold the status code.
        EXPECT_EQ(answer.substr(8, 3), c.status) << c.name << "\n" << answer;
        if (c.contactExpires) {
            std::string params;
            // Captures the parameters after the echoed Contact for bobN, for example
            // "expires=3600" for case 1.
            ASSERT_TRUE(search(answer, "Contact: <sip:bob[0-9]+@127\\.0\\.0\\.1:[0-9]+>;([^\r]*)", &params)) << answer;
            EXPECT_EQ(params, c.contactExpires) << c.name;
        }
    }
    // Only the four accepted registrations exist; nothing was made for the
    // unknown removals.
    EXPECT_TRUE(waitFor([&] { return owner.count() == 4; })) << owner.count();
    // Eight events, the created and request pair for each of the four accepted cases.
    EXPECT_EQ(owner.events.count(), 8u);  // created + request for each

    // A known endpoint's removal: 200 at once, and the owner is told.
    peer.send(udpRegister("sip:reg.example.test", "case1",
                          "<sip:bob1@127.0.0.1:" + std::to_string(peer.port) + ">;expires=0", "", 2),
              config.sipPort);
    EXPECT_EQ(answerTo("case1", 2).substr(8, 3), "200");
    EXPECT_TRUE(owner.events.waitFor(9));
    EXPECT_EQ(owner.events.all().back(), "unreg:4:case1");
    // "*" removes what the Call-ID registered.
    peer.send(udpRegister("sip:reg.example.test", "case2", "*", "Expires: 0\r\n", 2), config.sipPort);
    EXPECT_EQ(answerTo("case2", 2).substr(8, 3), "200");
    EXPECT_TRUE(owner.events.waitFor(10));
    EXPECT_EQ(owner.events.all().back(), "unreg:4:case2");
    // The same binding under a new Call-ID: the remote restarted.
    peer.send(udpRegister("sip:127.0.0.1", "case3-new",
                          "<sip:bob3@127.0.0.1:" + std::to_string(peer.port) + ">;expires=300", "Expires: 100\r\n"),
              config.sipPort);
    EXPECT_EQ(answerTo("case3-new").substr(8, 3), "200");
    EXPECT_TRUE(told(owner, "unreg:1:case3"));
}

// Without a registrar object every REGISTER is refused.
TEST(RegistrarRole, InactiveWithoutRegistrar) {
    // Initialized without a gatekeeper, so there is no registrar authentication and a REGISTER is
    // answered 403.
    TlcEndpointSIP endpoint;
    TlcEpConfig config = loopbackConfig(freeSipPort(true));
    config.sipDomain = "reg.example.test";
    ASSERT_EQ(endpoint.initialize(0, config), 0);
    EXPECT_EQ(endpoint.getRegistrarAuth(), nullptr);
    UdpPeer peer;
    peer.send("REGISTER sip:reg.example.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) +
                  ";branch=z9hG4bK-x\r\nMax-Forwards: 70\r\nFrom: <sip:b@reg.example.test>;tag=1\r\n"
                  "To: <sip:b@reg.example.test>\r\nCall-ID: x\r\nCSeq: 1 REGISTER\r\nContact: <sip:b@127.0.0.1>\r\n"
                  "Content-Length: 0\r\n\r\n",
              config.sipPort);
    EXPECT_TRUE(peer.waitStarting("SIP/2.0 403", 1));
}

TEST(RegistrarRole, RealmFromTheConfiguration) {
    struct Case {
        const char* realm;
        const char* domain;
        bool withAddress;
        const char* expected;
        uint32_t flags;
    };
    // The realm is the configured one, else the SIP domain, else "SIP Registrar". The expected
    // flags change with registrarRealmWithAddress and with an empty domain.
    const std::vector<Case> cases = {
        {"vorlix", "reg.example.test", false, "vorlix", 0x02},
        {"", "reg.example.test", false, "reg.example.test", 0x02},
        {"", "reg.example.test", true, "reg.example.test", 0x0A},
        {"", "", false, "SIP Registrar", 0x0A},
    };
    for (const Case& c : cases) {
        TlcGatekeeper gatekeeper;
        TlcEndpointSIP endpoint;
        TlcEpConfig config = loopbackConfig(freeSipPort(true));
        config.registrarRealm = c.realm;
        config.sipDomain = c.domain;
        config.registrarRealmWithAddress = c.withAddress;
        ASSERT_EQ(endpoint.initialize(0, config, &gatekeeper), 0);
        ASSERT_NE(endpoint.getRegistrarAuth(), nullptr);
        EXPECT_EQ(endpoint.getRegistrarAuth()->getRealmText(), UniStr(c.expected));
        EXPECT_EQ(endpoint.getRegistrarAuth()->getFlags(), c.flags);
        endpoint.uninitialize();
        // Uninitializing drops the registrar authentication, so each case starts with none.
        EXPECT_EQ(endpoint.getRegistrarAuth(), nullptr);
    }
}

// Digest by hand over UDP, then an INVITE from the registered endpoint:
// challenged, then let through with credentials on the same nonce.
TEST_F(Registrar, DigestRegistrationAndInviteCheck) {
    // Uses the default decision: accept after a check against "secret", which makes the first
    // REGISTER get a 401.
    const std::string contact = "<sip:bob@127.0.0.1:" + std::to_string(peer.port) + ">";
    peer.send(udpRegister("sip:reg.example.test", "dig", contact, ""), config.sipPort);
    const std::string challenge = answerTo("dig");
    ASSERT_EQ(challenge.substr(8, 3), "401") << challenge;
    std::string value;
    ASSERT_TRUE(search(challenge, "WWW-Authenticate: ([^\r]*)", &value));
    // The challenge has a fixed shape: realm "vorlix", a 16-hex-digit nonce, MD5 and qop "auth",
    // in that order.
    EXPECT_TRUE(search(value, "^Digest realm=\"vorlix\",nonce=\"[0-9a-f]{16}\",algorithm=MD5,qop=\"auth\"$")) << value;
    const UniStr creds = SIPAuth::makeDigestCredentials(value.c_str(), "bob", "secret", "REGISTER",
                                                        "sip:reg.example.test", "abc123");
    peer.send(udpRegister("sip:reg.example.test", "dig", contact, "Authorization: " + std::string(creds.c_str()) + "\r\n", 2),
              config.sipPort);
    const std::string ok = answerTo("dig", 2);
    ASSERT_EQ(ok.substr(8, 3), "200") << ok;
    // The Contact asks for no expiry, and the answer grants 3600.
    EXPECT_NE(ok.find(";expires=3600"), std::string::npos);
    ASSERT_EQ(owner.count(), 1u);
    UniRef<TlcRegClientRemoteSIP> client = owner.client(0);
    EXPECT_EQ(client->getUserName(), "bob");

    // An INVITE from its binding, without credentials: challenged.
    SIPManager* manager = endpoint.getSIPManager();
    auto invite = [&](const std::string& extra) {
        // The INVITE's Contact names the registered binding's host and port, with ;transport=udp,
        // so the check can match its sender.
        return parse(manager, "INVITE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                                  std::to_string(peer.port) + ";branch=z9hG4bK-i\r\nMax-Forwards: 70\r\n"
                                  "From: <sip:bob@reg.example.test>;tag=i1\r\nTo: <sip:alice@127.0.0.1>\r\n"
                                  "Call-ID: inv\r\nCSeq: 1 INVITE\r\nContact: <sip:bob@127.0.0.1:" +
                                  std::to_string(peer.port) + ";transport=udp>\r\n" + extra +
                                  "Content-Length: 0\r\n\r\n");
    };
    UniRef<TlcRegClientRemoteSIP> sender;
    SIPHeaderFieldList fields;
    LogCapture log("dudarodezozer.TlcEndpointSIP");
    UniRef<SIPRequest> plain = invite("");
    // Without credentials the registered sender is identified and challenged with one header, and
    // the incoming INVITE is logged.
    EXPECT_EQ(endpoint.authenticateRegisteredSender(plain.get(), sender, fields), 401);
    EXPECT_EQ(sender.get(), client.get());
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_TRUE(log.appender().contains("Incoming INVITE sip:alice@127.0.0.1 received from "));
    // The INVITE credentials cover the INVITE method and its request URI, answering the nonce from
    // the INVITE challenge.
    const UniStr inviteCreds = SIPAuth::makeDigestCredentials(fields[0]->getValue(), "bob", "secret", "INVITE",
                                                              "sip:alice@127.0.0.1", "def456");
    UniRef<SIPRequest> signedInvite = invite("Authorization: " + std::string(inviteCreds.c_str()) + "\r\n");
    fields.clear();
    EXPECT_EQ(endpoint.authenticateRegisteredSender(signedInvite.get(), sender, fields), 200);
    // Another contact is no registered sender.
    UniRef<SIPRequest> stranger = parse(manager, "INVITE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP "
                                                 "127.0.0.1:5999;branch=z9hG4bK-s\r\nMax-Forwards: 70\r\n"
                                                 "From: <sip:eve@x>;tag=s\r\nTo: <sip:alice@127.0.0.1>\r\n"
                                                 "Call-ID: s\r\nCSeq: 1 INVITE\r\nContact: <sip:eve@127.0.0.1:5999>\r\n"
                                                 "Content-Length: 0\r\n\r\n");
    // A Contact that matches no registration passes with 200 and a null sender, so this check only
    // applies to registered senders.
    EXPECT_EQ(endpoint.authenticateRegisteredSender(stranger.get(), sender, fields), 200);
    EXPECT_EQ(sender.get(), nullptr);

    // Its removal must carry credentials too.
    const std::string removal = "<sip:bob@127.0.0.1:" + std::to_string(peer.port) + ">;expires=0";
    // The removal with CSeq 3 is challenged again. The credentials built on the new challenge
    // (CSeq 4) are accepted, and the owner sees reason 4.
    peer.send(udpRegister("sip:reg.example.test", "dig", removal, "", 3), config.sipPort);
    const std::string refused = answerTo("dig", 3);
    ASSERT_EQ(refused.substr(8, 3), "401") << refused;
    ASSERT_TRUE(search(refused, "WWW-Authenticate: ([^\r]*)", &value));
    const UniStr removalCreds = SIPAuth::makeDigestCredentials(value.c_str(), "bob", "secret", "REGISTER",
                                                               "sip:reg.example.test", "ghi789");
    peer.send(udpRegister("sip:reg.example.test", "dig", removal,
                          "Authorization: " + std::string(removalCreds.c_str()) + "\r\n", 4),
              config.sipPort);
    EXPECT_EQ(answerTo("dig", 4).substr(8, 3), "200");
    EXPECT_TRUE(told(owner, "unreg:4:dig"));
}

// The token header alone never waives authentication, and the token never
// shows in the client's text.
TEST_F(Registrar, TokenIsNoCredential) {
    // The token header is the only extra header, so the answer is still 401.
    const std::string contact = "<sip:tok@127.0.0.1:" + std::to_string(peer.port) + ">";
    peer.send(udpRegister("sip:reg.example.test", "tok", contact, "X-Brantel-PXS-Token: 0123abcd\r\n"),
              config.sipPort);
    EXPECT_EQ(answerTo("tok").substr(8, 3), "401");
    // The remote endpoint is already known to the owner after the challenged REGISTER.
    ASSERT_TRUE(waitFor([&] { return owner.count() == 1; }));
    UniRef<TlcRegClientRemoteSIP> client = owner.client(0);
    EXPECT_FALSE(client->needsNoAuthentication());
    EXPECT_EQ(client->getToken(), "0123abcd");
    EXPECT_EQ(client->toString().find("0123abcd"), std::string::npos);
    // toString shows the token field as redacted.
    EXPECT_NE(client->toString().find("token[[redacted]]"), std::string::npos);
}

// --- Stream connections. ---

// A TCP connection from the test to the endpoint.
struct TcpPeer {
    explicit TcpPeer(int port) {
        // A blocking connect to the endpoint on loopback. Its local port, read back with
        // getsockname, is the port the REGISTER's Via names.
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopback);
        a.sin_port = htons(static_cast<uint16_t>(port));
        connected = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        localPort = ntohs(a.sin_port);
    }
    ~TcpPeer() { closeNow(); }
    void closeNow() {
        // Closes at most once, because fd becomes -1 afterwards; the destructor uses the same
        // path.
        if (fd >= 0) close(fd);
        fd = -1;
    }
    // MSG_NOSIGNAL keeps a send on a closed connection from raising SIGPIPE.
    void send(const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
    // Reads until the text holds what, for up to 10 s.
    bool waitFor(const std::string& what) {
        // Appends whatever arrives to received, polling every 50 ms. It returns false after 10 s,
        // on end of stream or on a read error; text from earlier calls counts toward the match.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (received.find(what) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[4096];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            received.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    int fd = -1;
    int localPort = 0;
    bool connected = false;
    std::string received;
};

std::string tcpRegister(int port, const std::string& callId, int cseq, const std::string& user = "carol") {
    // The Contact has a fixed port 5077 with transport=tcp and expires=600. The user is what gives
    // each registration a distinct binding.
    return "REGISTER sip:reg.example.test SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:" + std::to_string(port) +
           ";branch=z9hG4bK-t" + std::to_string(cseq) + "\r\nMax-Forwards: 70\r\n"
           "From: <sip:carol@reg.example.test>;tag=t\r\nTo: <sip:carol@reg.example.test>\r\nCall-ID: " + callId +
           "\r\nCSeq: " + std::to_string(cseq) +
           " REGISTER\r\nContact: <sip:" + user + "@127.0.0.1:5077;transport=tcp>;expires=600\r\nContent-Length: 0\r\n\r\n";
}

// Re-registration over a new connection moves the idle-removal exemption;
// a client known by its connection is unregistered by closing it, and a
// dropped connection unregisters it (reason 6).
TEST_F(Registrar, RegistrationFollowsItsConnection) {
    // Registrations are accepted without a check, so each TCP REGISTER gets 200 at once.
    owner.decide = acceptAsGranted;
    SIPManager* manager = endpoint.getSIPManager();
    TcpPeer first(config.sipPort);
    ASSERT_TRUE(first.connected);
    first.send(tcpRegister(first.localPort, "tcp-1", 1));
    ASSERT_TRUE(first.waitFor("SIP/2.0 200")) << first.received;
    ASSERT_TRUE(waitFor([&] { return owner.count() == 1; }));
    UniRef<TlcRegClientRemoteSIP> client = owner.client(0);
    // Connection IDs start at 1. The connection carrying a registration has a use count of 1, and
    // no previous ID has been recorded yet.
    const int firstId = client->getConnectionID();
    ASSERT_GE(firstId, 1);
    UniRef<SIPRFC2616Connection> firstConnection = manager->getConnectionById(firstId);
    ASSERT_TRUE(firstConnection);
    EXPECT_EQ(firstConnection->getUseCount(), 1);
    EXPECT_EQ(client->getPreviousConnectionID(), -1);

    TcpPeer second(config.sipPort);
    // The same Call-ID with CSeq 2 over a new connection updates the same client. The old
    // connection's use count drops to 0, the new one's becomes 1, and the old ID is kept as the
    // previous one.
    second.send(tcpRegister(second.localPort, "tcp-1", 2));
    ASSERT_TRUE(second.waitFor("SIP/2.0 200"));
    ASSERT_TRUE(waitFor([&] { return client->getConnectionID() != firstId; }));
    EXPECT_EQ(owner.count(), 1u);  // the same remote endpoint
    const int secondId = client->getConnectionID();
    EXPECT_EQ(client->getPreviousConnectionID(), firstId);
    EXPECT_EQ(firstConnection->getUseCount(), 0);
    UniRef<SIPRFC2616Connection> secondConnection = manager->getConnectionById(secondId);
    ASSERT_TRUE(secondConnection);
    EXPECT_EQ(secondConnection->getUseCount(), 1);

    LogCapture log("dudarodezozer.TlcEndpointSIP");
    // This client authenticates: a drop is only noted.
    second.closeNow();
    EXPECT_TRUE(waitFor([&] { return log.appender().contains("Connection dropped for remote endpoint"); }));

    // One known by its connection: closed when unregistered, and the drop
    // asks the registrar to unregister it.
    TcpPeer third(config.sipPort);
    third.send(tcpRegister(third.localPort, "tcp-3", 1, "dave"));
    ASSERT_TRUE(third.waitFor("SIP/2.0 200"));
    ASSERT_TRUE(waitFor([&] { return owner.count() == 2; }));
    UniRef<TlcRegClientRemoteSIP> registered = owner.client(1);
    // A client with this endpoint but no authentication config, wrapping dave's REGISTER, so it
    // points at the third connection.
    UniRef<TlcRegClientRemoteSIP> open(new TlcRegClientRemoteSIP(&endpoint, nullptr));
    UniRef<TlcGatekeeperRegistrationRequestSIP> request(
        new TlcGatekeeperRegistrationRequestSIP(open.get(), registered->getRegister().get()));
    open->setRequest(request.get());
    gatekeeper.addRemoteEndpoint(open.get());
    // Unregistering fails for reason REMOTE, and also for the authenticating client. Only the
    // connection-bound client with reason EXPIRED succeeds, closing the connection. That close
    // then makes the registrar unregister dave's registration with reason 6.
    EXPECT_FALSE(endpoint.unregisterRemoteEndpoint(open.get(), TlcRegClient::UNREGISTRATION_REASON_REMOTE));
    EXPECT_FALSE(endpoint.unregisterRemoteEndpoint(registered.get(), TlcRegClient::UNREGISTRATION_REASON_EXPIRED));
    EXPECT_TRUE(endpoint.unregisterRemoteEndpoint(open.get(), TlcRegClient::UNREGISTRATION_REASON_EXPIRED));
    EXPECT_TRUE(log.appender().contains("Closed client connection while unregistering"));
    EXPECT_TRUE(told(owner, "unreg:6:tcp-3"));
    EXPECT_TRUE(log.appender().contains("(connection dropped)."));
    // Its connection is gone now.
    EXPECT_FALSE(endpoint.unregisterRemoteEndpoint(open.get(), TlcRegClient::UNREGISTRATION_REASON_EXPIRED));
    EXPECT_TRUE(log.appender().contains("No connection found while unregistering"));
}

// --- sipp as the registering client, with its own Digest. ---

// A REGISTER from sipp; uri and contact replace the defaults when given.
std::string sippRegister(int cseq, bool auth, const std::string& uri = "sip:[remote_ip]:[remote_port]",
                         const std::string& contact = "<sip:alice@[local_ip]:[local_port]>;expires=7200",
                         const std::string& extra = "") {
    // Builds a sipp send element that retransmits every 500 ms. The bracketed names are sipp
    // keywords, and [authentication] is added only when auth is true, answering the challenge sipp
    // stored.
    return std::string("  <send retrans=\"500\"><![CDATA[\n\n"
                       "      REGISTER ") + uri + " SIP/2.0\n"
                       "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                       "      From: <sip:alice@[remote_ip]>;tag=[pid]SIPpTag00[call_number]\n"
                       "      To: <sip:alice@[remote_ip]>\n"
                       "      Call-ID: [call_id]\n"
                       "      CSeq: " +
           std::to_string(cseq) + " REGISTER\n      Contact: " + contact + "\n      Max-Forwards: 70\n" + extra +
           (auth ? "      [authentication]\n" : "") + "      Content-Length: 0\n\n    ]]></send>\n";
}

class SippRegistrant : public Registrar {
protected:
    void SetUp() override {
        // The sipp check comes before Registrar::SetUp, so a skipped test never starts the
        // endpoint.
        if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
        Registrar::SetUp();
    }
    // sipp's exit code; its output and errors in out.
    int run(const std::string& body, const char* password, std::string& out) {
        const std::string path = dir.file("register.xml");
        tls_test::writeFile(path, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"reg\">\n" + body +
                                      "</scenario>\n");
        int exitCode = -1;
        // Runs sipp as a UDP client against the endpoint port, with user alice and the given
        // password. -trace_msg writes every message to messages.log, which the replay test reads.
        out = tls_test::runCommand({"timeout", "30", "sipp", "127.0.0.1:" + std::to_string(config.sipPort), "-sf",
                                    path, "-t", "u1", "-i", "127.0.0.1", "-p", std::to_string(freeSipPort()), "-m",
                                    "1", "-nostdin", "-timeout", "20s", "-timeout_error", "-au", "alice", "-ap",
                                    password, "-trace_err", "-error_file", dir.file("errors.log"), "-trace_msg",
                                    "-message_file", dir.file("messages.log")},
                                   &exitCode);
        out += tls_test::readFile(dir.file("errors.log"));
        return exitCode;
    }
    tls_test::TempDir dir;
};

// Challenge, then success with the asked 7200 granted as 3600, and a
// refresh with sipp's next nonce count. Then sipp's captured credentials
// are sent again in a new transaction: the replay guard answers 401 with a
// fresh challenge and warns.
TEST_F(SippRegistrant, ChallengeSuccessAndReplay) {
    // Captures the endpoint logger, which is where the replay warning is written.
    LogCapture log("libbranteltlc.TlcEndpoint");
    const std::string body =
        sippRegister(1, false) + "  <recv response=\"401\" auth=\"true\" timeout=\"5000\"/>\n" + sippRegister(2, true) +
        "  <recv response=\"200\" timeout=\"5000\">\n    <action>\n"
        "      <ereg regexp=\"expires=3600\" search_in=\"hdr\" header=\"Contact:\" check_it=\"true\" assign_to=\"e\"/>\n"
        "    </action>\n  </recv>\n" +
        sippRegister(3, true) + "  <recv response=\"200\" timeout=\"5000\"/>\n  <Reference variables=\"e\"/>\n";
    std::string out;
    ASSERT_EQ(run(body, "secret", out), 0) << out;
    ASSERT_EQ(owner.count(), 1u);
    UniRef<TlcRegClientRemoteSIP> client = owner.client(0);
    EXPECT_EQ(client->getUserName(), "alice");
    // During sipp's own run (nc 1, then nc 2) no replay warning may appear.
    EXPECT_FALSE(log.appender().contains("Possible replay attack"));

    // sipp's first credentials, as it sent them.
    const std::string trace = tls_test::readFile(dir.file("messages.log"));
    std::string authorization;
    // Picks sipp's first credentials, the ones with nc=00000001, from its message trace.
    ASSERT_TRUE(search(trace, "Authorization: (Digest [^\r\n]*nc=00000001[^\r\n]*)", &authorization)) << trace;
    std::string replay = "REGISTER sip:127.0.0.1:" + std::to_string(config.sipPort) + " SIP/2.0\r\n";
    replay += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) + ";branch=z9hG4bK-replay\r\n";
    replay += "Max-Forwards: 70\r\nFrom: <sip:alice@127.0.0.1>;tag=r\r\nTo: <sip:alice@127.0.0.1>\r\n";
    // Uses the registered client's Call-ID and binding, with a new branch and CSeq 4, so it is a
    // new transaction resending old credentials.
    replay += "Call-ID: " + client->getCallID() + "\r\nCSeq: 4 REGISTER\r\n";
    replay += "Contact: <" + client->getBinding() + ">;expires=7200\r\n";
    replay += "Authorization: " + authorization + "\r\nContent-Length: 0\r\n\r\n";
    peer.send(replay, config.sipPort);
    ASSERT_TRUE(peer.waitStarting("SIP/2.0 401", 1));
    EXPECT_NE(peer.starting("SIP/2.0 401")[0].text.find("WWW-Authenticate: Digest realm=\"vorlix\""), std::string::npos);
    // Nonce count 2 was the last accepted, so the warning expects nc >= 3 and reports the
    // request's nc of 1.
    EXPECT_TRUE(log.appender().contains(": SIP AUTH SERVER: Possible replay attack in REGISTER from 127.0.0.1:" +
                                        std::to_string(peer.port) + ". Expected nc >= 3,  request nc = 1."));
}

// Refusals and a removal nothing was registered for, from sipp.
TEST_F(SippRegistrant, RefusalsAndUnknownRemoval) {
    // In order: a foreign domain gets 403, "*" with another contact gets 400, and removing a
    // binding nothing registered gets 200. None of them creates an endpoint or sends the owner an
    // event.
    const std::string body =
        sippRegister(1, false, "sip:other.example.test") + "  <recv response=\"403\" timeout=\"5000\"/>\n" +
        sippRegister(2, false, "sip:[remote_ip]:[remote_port]", "*, <sip:alice@[local_ip]:[local_port]>",
                     "      Expires: 0\n") +
        "  <recv response=\"400\" timeout=\"5000\"/>\n" +
        sippRegister(3, false, "sip:[remote_ip]:[remote_port]", "<sip:alice@[local_ip]:[local_port]>;expires=0") +
        "  <recv response=\"200\" timeout=\"5000\"/>\n";
    std::string out;
    EXPECT_EQ(run(body, "secret", out), 0) << out;
    EXPECT_EQ(owner.count(), 0u);
    EXPECT_EQ(owner.events.count(), 0u);
}

TEST_F(SippRegistrant, WrongPasswordIsForbidden) {
    // The wrong password answers the challenge, and the result is 403 rather than another 401.
    const std::string body = sippRegister(1, false) + "  <recv response=\"401\" auth=\"true\" timeout=\"5000\"/>\n" +
                             sippRegister(2, true) + "  <recv response=\"403\" timeout=\"5000\"/>\n";
    std::string out;
    EXPECT_EQ(run(body, "wrong", out), 0) << out;
}

}  // namespace
