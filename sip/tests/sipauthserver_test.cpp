// The Digest server on its own: the challenge text, the credential checks
// with their codes, the nonce-count replay guard, the realm with the local
// address, nextnonce and rspauth. Credentials are computed here from the
// RFC 2617 formula (the client side's helper), so a wrong field shows.
#include <gtest/gtest.h>

#include <regex.h>

#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "sip/SIPAuth.h"
#include "sip/SIPAuthServer.h"
#include "sip/SIPRequest.h"
#include "sip/tests/support/SipText.h"

using namespace sip_test;

namespace {

constexpr uint32_t kLocal = 0x7F000001;  // 127.0.0.1
const char* const kUri = "sip:registrar.example.test";

bool matches(const std::string& text, const std::string& pattern) {
    regex_t re;
    if (regcomp(&re, ("^" + pattern + "$").c_str(), REG_EXTENDED) != 0) return false;
    const bool ok = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return ok;
}

// What the client puts in its Authorization; response computed from the
// other fields unless given.
struct Creds {
    std::string scheme = "Digest";
    std::string user = "alice";
    std::string realm = "VX";
    std::string nonce;  // the state's current nonce when empty
    std::string password = "secret";
    std::string qop = "auth";
    std::string nc = "00000001";
    std::string cnonce = "0a4f113b";
    std::string algorithm;      // absent when empty
    std::string responseRealm;  // realm the response is computed for; realm when empty
    std::string method = "REGISTER";  // for the response; requests are REGISTERs
    bool withNc = true;
    bool withCnonce = true;
    bool withResponse = true;
};

std::string credentials(const Creds& c, const SIPAuthServerState& state) {
    const std::string nonce = c.nonce.empty() ? std::string(state.getNonce().c_str()) : c.nonce;
    const std::string nc = c.withNc ? c.nc : "";
    const std::string cnonce = c.withCnonce ? c.cnonce : "";
    const UniStr response = SIPAuth::computeDigestResponse(
        c.user.c_str(), (c.responseRealm.empty() ? c.realm : c.responseRealm).c_str(), c.password.c_str(),
        c.method.c_str(), kUri, nonce.c_str(), nc.c_str(), cnonce.c_str(), c.qop.c_str());
    std::string t = c.scheme + " username=\"" + c.user + "\",realm=\"" + c.realm + "\",nonce=\"" + nonce +
                    "\",uri=\"" + kUri + "\"";
    if (c.withResponse) t += ",response=\"" + std::string(response.c_str()) + "\"";
    if (!c.algorithm.empty()) t += ",algorithm=" + c.algorithm;
    if (!c.qop.empty()) t += ",qop=" + c.qop;
    if (c.withNc && !c.nc.empty()) t += ",nc=" + c.nc;
    if (c.withCnonce && !c.cnonce.empty()) t += ",cnonce=\"" + c.cnonce + "\"";
    return t;
}

UniRef<SIPRequest> makeRequest(const std::string& authorization, const std::string& method = "REGISTER") {
    RequestSpec spec;
    spec.method = method;
    spec.uri = kUri;
    if (!authorization.empty()) spec.extra = "Authorization: " + authorization + "\r\n";
    UniRef<SIPMessage> m(SIPMessage::createFromText(nullptr, requestText(spec)));
    auto* request = dynamic_cast<SIPRequest*>(m.get());
    if (request) {
        request->localAddress = kLocal;
        request->remoteAddress = 0x7F000002;
        request->remotePort = 5062;
    }
    return UniRef<SIPRequest>::retain(request);
}

std::string text(const UniRef<SIPHeaderField>& field) { return field ? field->getValue().c_str() : ""; }

struct Server {
    explicit Server(uint32_t flags, const char* realm = "VX")
        : config(new SIPAuthServerConfig(realm, flags)), state(config.get()) {}
    int check(const Creds& c, SIPHeaderFieldList* out = nullptr) {
        UniRef<SIPRequest> r = makeRequest(credentials(c, state));
        return state.authenticate(r.get(), UniStr(password.c_str()), out);
    }
    UniRef<SIPAuthServerConfig> config;
    SIPAuthServerState state;
    std::string password = "secret";
};

TEST(SIPAuthServer, FlagsKeepOnlyThePolicyBits) {
    EXPECT_EQ(SIPAuthServerConfig("r", 0xFFFFFFFF).getFlags(), 0xFAu);
    EXPECT_EQ(SIPAuthServerConfig("r", 0x20).getFlags(), 0x30u);
    EXPECT_EQ(SIPAuthServerConfig("r", 0x05).getFlags(), 0u);
}

TEST(SIPAuthServer, ChallengeText) {
    struct Case {
        uint32_t flags;
        bool stale;
        const char* pattern;
    };
    const std::vector<Case> cases = {
        {0x02, false, "Digest realm=\"VX\",nonce=\"[0-9a-f]{16}\",algorithm=MD5,qop=\"auth\""},
        {0x00, false, "Digest realm=\"VX\",nonce=\"[0-9a-f]{16}\",algorithm=MD5"},
        {0x02, true, "Digest realm=\"VX\",nonce=\"[0-9a-f]{16}\",stale=true,algorithm=MD5,qop=\"auth\""},
        {0x0A, false, "Digest realm=\"VX 127.0.0.1\",nonce=\"[0-9a-f]{16}\",algorithm=MD5,qop=\"auth\""},
    };
    for (const Case& c : cases) {
        Server s(c.flags);
        UniRef<SIPRequest> r = makeRequest("");
        const std::string before = s.state.getNonce().c_str();
        UniRef<SIPHeaderField> challenge = s.state.makeChallenge(r.get(), c.stale);
        ASSERT_TRUE(challenge);
        EXPECT_EQ(challenge->getType(), SIP_HDR_WWW_AUTHENTICATE);
        EXPECT_TRUE(matches(text(challenge), c.pattern)) << text(challenge);
        // Every challenge draws a new nonce, and it is the one offered.
        EXPECT_NE(before, s.state.getNonce().c_str());
        EXPECT_NE(text(challenge).find(s.state.getNonce().c_str()), std::string::npos);
    }
}

// No credentials for the realm: 401 and one challenge.
TEST(SIPAuthServer, MissingCredentialsAreChallenged) {
    Server s(0x02);
    for (const std::string& authorization :
         {std::string(), std::string("Digest username=\"alice\",realm=\"other\",nonce=\"1\",uri=\"x\",response=\"1\"")}) {
        SIPHeaderFieldList out;
        UniRef<SIPRequest> r = makeRequest(authorization);
        EXPECT_EQ(s.state.authenticate(r.get(), "secret", &out), 401) << authorization;
        ASSERT_EQ(out.size(), 1u);
        EXPECT_TRUE(matches(text(out[0]), "Digest realm=\"VX\",nonce=\"[0-9a-f]{16}\",algorithm=MD5,qop=\"auth\""));
    }
    // Without a list nothing is drawn.
    const std::string nonce = s.state.getNonce().c_str();
    UniRef<SIPRequest> r = makeRequest("");
    EXPECT_EQ(s.state.authenticate(r.get(), "secret", nullptr), 401);
    EXPECT_EQ(nonce, s.state.getNonce().c_str());
}

TEST(SIPAuthServer, CredentialChecks) {
    struct Case {
        const char* name;
        uint32_t flags;
        Creds creds;
        int expected;
    };
    auto with = [](auto change) {
        Creds c;
        change(c);
        return c;
    };
    const std::vector<Case> cases = {
        {"right", 0x02, Creds(), 200},
        {"MD5 named", 0x02, with([](Creds& c) { c.algorithm = "md5"; }), 200},
        {"no qop while offered", 0x02, with([](Creds& c) { c.qop = ""; c.withNc = c.withCnonce = false; }), 200},
        {"no qop, not offered", 0x00, with([](Creds& c) { c.qop = ""; c.withNc = c.withCnonce = false; }), 200},
        {"wrong password", 0x02, with([](Creds& c) { c.password = "guess"; }), 403},
        {"wrong method", 0x02, with([](Creds& c) { c.method = "INVITE"; }), 403},
        {"empty user", 0x02, with([](Creds& c) { c.user = ""; }), 403},
        {"SHA-256", 0x02, with([](Creds& c) { c.algorithm = "SHA-256"; }), 400},
        {"no response", 0x02, with([](Creds& c) { c.withResponse = false; }), 400},
        {"auth-int", 0x02, with([](Creds& c) { c.qop = "auth-int"; }), 400},
        {"qop not offered", 0x00, Creds(), 400},
        {"qop without cnonce", 0x02, with([](Creds& c) { c.withCnonce = false; }), 400},
        {"qop without nc", 0x02, with([](Creds& c) { c.withNc = false; }), 400},
        {"nc without qop, not offered", 0x00, with([](Creds& c) { c.qop = ""; c.withCnonce = false; }), 400},
        {"another scheme", 0x02, with([](Creds& c) { c.scheme = "Basic"; }), 400},
        // The realm must carry the address; a response for the bare realm fails.
        {"address realm", 0x0A, with([](Creds& c) { c.realm = "VX 127.0.0.1"; }), 200},
        {"bare realm response", 0x0A,
         with([](Creds& c) { c.realm = "VX 127.0.0.1"; c.responseRealm = "VX"; }), 403},
    };
    for (const Case& c : cases) {
        Server s(c.flags);
        SIPHeaderFieldList out;
        EXPECT_EQ(s.check(c.creds, &out), c.expected) << c.name;
        if (c.expected == 200) {
            EXPECT_EQ(s.state.getUserName(), UniStr(c.creds.user.c_str())) << c.name;
        }
        EXPECT_TRUE(out.empty()) << c.name;
    }
}

// A nonce count below the expected one is a replay: 401 (403 with 0x80)
// and the WARN line; the next count goes through.
TEST(SIPAuthServer, NonceCountReplay) {
    LogCapture log("libbranteltlc.TlcEndpoint");
    for (uint32_t flags : {0x02u, 0x82u}) {
        Server s(flags);
        Creds c;
        c.nc = "00000003";
        ASSERT_EQ(s.check(c), 200);
        EXPECT_EQ(s.state.getExpectedNC(), 4);
        c.nc = "00000001";
        SIPHeaderFieldList out;
        EXPECT_EQ(s.check(c, &out), flags == 0x02 ? 401 : 403);
        EXPECT_TRUE(log.appender().contains(
            "SIP AUTH SERVER: Possible replay attack in REGISTER from 127.0.0.2:5062. Expected nc >= 4,  request nc = 1."));
        if (flags == 0x02) {
            EXPECT_EQ(out.size(), 1u);  // a fresh challenge
        }
    }
    Server s(0x02);
    Creds c;
    ASSERT_EQ(s.check(c), 200);
    ASSERT_EQ(s.check(c), 401);  // the same count again
    c.nc = "00000002";
    EXPECT_EQ(s.check(c), 200);
    // Counts too long for any number are not taken as small ones.
    c.nc = "fffffffffffffffffffff";
    EXPECT_EQ(s.check(c), 200);
}

// A challenge's new nonce outdates the old one: 401 and a fresh challenge;
// with 0x40 the old credentials are verified (right: stale challenge).
TEST(SIPAuthServer, OutdatedNonce) {
    for (uint32_t flags : {0x02u, 0x42u}) {
        Server s(flags);
        Creds c;
        c.nonce = s.state.getNonce().c_str();
        UniRef<SIPRequest> r = makeRequest("");
        s.state.makeChallenge(r.get(), false);
        SIPHeaderFieldList out;
        EXPECT_EQ(s.check(c, &out), 401);
        ASSERT_EQ(out.size(), 1u);
        const bool stale = text(out[0]).find(",stale=true") != std::string::npos;
        EXPECT_EQ(stale, flags == 0x42u) << text(out[0]);
        if (flags == 0x42u) {
            c.password = "guess";
            out.clear();
            EXPECT_EQ(s.check(c, &out), 403);
            EXPECT_TRUE(out.empty());
        }
    }
}

// The state binds its user only after a success: a failed attempt under
// another name does not lock out the real user; afterwards another name
// is refused even with its own right password.
TEST(SIPAuthServer, UserBindsOnSuccess) {
    Server s(0x02);
    Creds mallory;
    mallory.user = "mallory";
    mallory.password = "guess";
    EXPECT_EQ(s.check(mallory), 403);
    EXPECT_TRUE(s.state.getUserName().isEmpty());
    Creds alice;
    EXPECT_EQ(s.check(alice), 200);
    Creds bob;
    bob.user = "bob";
    bob.nc = "00000002";
    EXPECT_EQ(s.check(bob), 403);
}

TEST(SIPAuthServer, NextNonceAndRspauth) {
    {
        Server s(0x20);  // implies a new nonce after success
        Creds c;
        c.qop = "";
        c.withNc = c.withCnonce = false;
        Server q(0x22);
        const std::string nonce = q.state.getNonce().c_str();
        SIPHeaderFieldList out;
        Creds withQop;
        ASSERT_EQ(q.check(withQop, &out), 200);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0]->getType(), SIP_HDR_AUTHENTICATION_INFO);
        const std::string rspauth = SIPAuth::computeDigestResponse("alice", "VX", "secret", "", kUri, nonce.c_str(),
                                                                   "00000001", "0a4f113b", "auth")
                                        .c_str();
        EXPECT_EQ(text(out[0]), "nextnonce=\"" + std::string(q.state.getNonce().c_str()) +
                                    "\",qop=auth, rspauth=\"" + rspauth + "\", nonce=\"" + nonce +
                                    "\", nc=\"00000001\"");
        EXPECT_NE(nonce, q.state.getNonce().c_str());
        EXPECT_EQ(q.state.getExpectedNC(), 1);
        // Without qop (not offered): no qop piece.
        out.clear();
        ASSERT_EQ(s.check(c, &out), 200);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_TRUE(matches(text(out[0]), "nextnonce=\"[0-9a-f]{16}\",rspauth=\"[0-9a-f]{32}\", nonce=\"[0-9a-f]{16}\", nc=\"\""))
            << text(out[0]);
    }
    // 0x10 alone: a new nonce, no field; the old nonce is now outdated.
    Server s(0x12);
    const std::string nonce = s.state.getNonce().c_str();
    SIPHeaderFieldList out;
    Creds c;
    ASSERT_EQ(s.check(c, &out), 200);
    EXPECT_TRUE(out.empty());
    EXPECT_NE(nonce, s.state.getNonce().c_str());
    c.nonce = nonce;
    c.nc = "00000002";
    EXPECT_EQ(s.check(c, &out), 401);
}

}  // namespace
