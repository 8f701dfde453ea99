// Client authentication without a peer: the Digest response and the form of
// the credentials, the challenges we refuse, the NTLM signature buffer and
// the security association of a registration client signing requests.
#include <gtest/gtest.h>

#include <cstring>
#include <regex.h>
#include <string>
#include <vector>

#include "base/strings/Base64.h"
#include "sip/SIPAuth.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/TlcRegClientLocalSIP.h"
#include "sip/tests/support/SipStack.h"

using namespace sip_test;

namespace {

// POSIX extended match of the whole text; the first group, when asked.
bool matches(const std::string& text, const std::string& pattern, std::string* group = nullptr) {
    // The pattern is wrapped in ^ and $, so the whole text must match; a pattern that fails to
    // compile counts as no match.
    regex_t re;
    if (regcomp(&re, ("^" + pattern + "$").c_str(), REG_EXTENDED) != 0) return false;
    // Slot 0 holds the whole match and slot 1 the first parenthesized group, which is the only
    // group read.
    regmatch_t m[2];
    const bool ok = regexec(&re, text.c_str(), 2, m, 0) == 0;
    // The group is copied only when the match succeeds and group 1 took part (rm_so is -1
    // otherwise), so a caller's string stays unchanged on failure.
    if (ok && group && m[1].rm_so >= 0) *group = text.substr(m[1].rm_so, m[1].rm_eo - m[1].rm_so);
    regfree(&re);
    return ok;
}

// The RFC 2617 section 3.5 and RFC 7616 section 3.9.1 (MD5) examples, and
// the form without qop, MD5(HA1:nonce:HA2).
TEST(SIPAuthDigest, KnownResponses) {
    // Arguments in order: user, realm, password, method, uri, nonce, nc, cnonce, qop; with qop
    // "auth" the nc, cnonce and qop enter the hash.
    EXPECT_EQ(std::string(SIPAuth::computeDigestResponse("Mufasa", "testrealm@host.com", "Circle Of Life", "GET",
                                                         "/dir/index.html", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                                                         "00000001", "0a4f113b", "auth")
                              .c_str()),
              "6629fae49393a05397450978507c4ef1");
    // The same formula with other realm, password spelling and slash-bearing nonce and cnonce,
    // which enter the hash exactly as given.
    EXPECT_EQ(std::string(SIPAuth::computeDigestResponse(
                              "Mufasa", "http-auth@example.org", "Circle of Life", "GET", "/dir/index.html",
                              "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", "00000001",
                              "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "auth")
                              .c_str()),
              "8ca523f5e9506fed4657c9700eebdbec");
    // Empty nc, cnonce and qop select the form without qop; the nonce and other fields match the
    // first case, yet the result differs.
    EXPECT_EQ(std::string(SIPAuth::computeDigestResponse("Mufasa", "testrealm@host.com", "Circle Of Life", "GET",
                                                         "/dir/index.html", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "",
                                                         "", "")
                              .c_str()),
              "670fd8c2df070c60b045671b8b24ff02");
}

// One challenge fed to makeDigestCredentials, with the exact header text expected back and what
// the call prints.
struct CredentialsCase {
    const char* challenge;
    // The expected text, "*" standing for the response and the cnonce;
    // empty when the challenge is refused.
    const char* expected;
    // What the call must print to stdout; empty for challenges that are accepted.
    const char* stdoutText;
};

TEST(SIPAuthDigest, CredentialsForm) {
    // Three accepted challenges, then three refused: qop offering only auth-int, MD5-sess,
    // SHA-256. An accepted challenge's algorithm is echoed as spelled (md5 stays lower case), with
    // MD5 when none is given.
    const CredentialsCase cases[] = {
        {R"(Digest realm="example.test", nonce="n1", qop="auth")",
         R"(Digest response="*", nc=00000001, username="alice", realm="example.test", nonce="n1", algorithm=MD5, qop=auth, cnonce="*", uri="sip:example.test")",
         ""},
        // auth found anywhere in the list.
        {R"(Digest realm="example.test", nonce="n1", qop="auth-int,auth", algorithm=md5, opaque="o1")",
         R"(Digest response="*", nc=00000001, username="alice", realm="example.test", nonce="n1", algorithm=md5, opaque="o1", qop=auth, cnonce="*", uri="sip:example.test")",
         ""},
        // No qop: no nc, qop or cnonce; an empty opaque stays an empty quoted one.
        {R"(Digest realm="example.test", nonce="n1", opaque="")",
         R"(Digest response="*", username="alice", realm="example.test", nonce="n1", algorithm=MD5, opaque="", uri="sip:example.test")",
         ""},
        {R"(Digest realm="example.test", nonce="n1", qop="auth-int")", "", "ERROR: qop not valid or not supported\n"},
        {R"(Digest realm="example.test", nonce="n1", algorithm=MD5-sess)", "",
         "ERROR: algorithm not valid or not supported\n"},
        {R"(Digest realm="example.test", nonce="n1", algorithm=SHA-256, qop="auth")", "",
         "ERROR: algorithm not valid or not supported\n"},
    };
    for (const CredentialsCase& c : cases) {
        // Stdout is captured per case so each refusal message is checked against its own
        // challenge; every capture is closed by GetCapturedStdout below.
        testing::internal::CaptureStdout();
        // The last argument is the cnonce; since expected texts use "*" for it, only its hex form
        // is checked here.
        const UniStr text =
            SIPAuth::makeDigestCredentials(c.challenge, "alice", "secret", "REGISTER", "sip:example.test", "0a4f113b0a4f113b");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.stdoutText) << c.challenge;
        std::string expected = c.expected;
        std::string pattern;
        // Builds a regex from the expected text: '*' becomes a run of lowercase hex, regex
        // metacharacters get a backslash, and everything else is literal. For example,
        // response="*" becomes response="[0-9a-f]+".
        for (char ch : expected) {
            if (ch == '*') {
                pattern += "[0-9a-f]+";
            } else if (std::strchr(".^$|()[]{}+?\\", ch)) {
                pattern += std::string("\\") + ch;
            } else {
                pattern += ch;
            }
        }
        // For refused challenges the pattern is empty, so the anchored match demands an empty
        // result.
        EXPECT_TRUE(matches(text.c_str(), pattern))
            << c.challenge << "\n" << text.c_str();
    }
    // The response in the text is the digest of what it names.
    const UniStr text = SIPAuth::makeDigestCredentials(R"(Digest realm="r", nonce="n", qop="auth")", "u", "p",
                                                       "REGISTER", "sip:r", "c0ffee00c0ffee00");
    // The cnonce passed in appears unchanged, and the first use of a nonce has count 00000001; the
    // response must equal this direct computation.
    const std::string expected = SIPAuth::computeDigestResponse("u", "r", "p", "REGISTER", "sip:r", "n", "00000001",
                                                                "c0ffee00c0ffee00", "auth")
                                     .c_str();
    EXPECT_NE(std::string(text.c_str()).find("response=\"" + expected + "\""), std::string::npos);
}

// Builds a request whose request URI and To carry the same address, with a From tagged "ftag";
// manager may be null for tests that never send. complete() runs after both fields are added, and
// the tests below read a Call-ID and CSeq 1 from its result.
UniRef<SIPRequest> makeRequest(SIPManager* manager, int method, const char* from, const char* to) {
    UniRef<SIPRequest> r(new SIPRequest(manager, method, URI(to, "sip")));
    // The first constructor argument is true for the To field and false for the From field.
    UniRef<SIPHeaderField_ToFrom> toField(new SIPHeaderField_ToFrom(true, UniStr(), URI(to, "sip")));
    r->addField(toField.get());
    UniRef<SIPHeaderField_ToFrom> fromField(new SIPHeaderField_ToFrom(false, UniStr(), URI(from, "sip")));
    fromField->setTag(UniStr("ftag"));
    r->addField(fromField.get());
    r->complete();
    return r;
}

// Appends a raw header of the given id; repeated calls with one id give several fields, as the
// count of three below shows.
void addField(SIPMessage* m, int id, const char* value) {
    UniRef<SIPHeaderField> f(new SIPHeaderField(id));
    f->setValue(value);
    m->addField(f.get());
}

TEST(SIPAuthForms, RemoveCredentialsAndSignatureBuffer) {
    UniRef<SIPRequest> r = makeRequest(nullptr, SIPMethodMask::REGISTER, "sip:alice@example.test", "sip:example.test");
    addField(r.get(), SIP_HDR_AUTHORIZATION, R"(Digest username="alice", realm="Example.Test", nonce="1")");
    addField(r.get(), SIP_HDR_AUTHORIZATION, R"(NTLM qop="auth", realm="example.test")");
    addField(r.get(), SIP_HDR_AUTHORIZATION, R"(Digest username="alice", realm="other")");
    // Scheme and realm match without regard to case ("digest", "Example.Test"). With false the
    // call reports a match but removes nothing, so the count stays 3.
    EXPECT_TRUE(SIPAuth::removeCredentials(r.get(), SIP_HDR_AUTHORIZATION, "digest", "example.test", false));
    EXPECT_FALSE(SIPAuth::removeCredentials(r.get(), SIP_HDR_PROXY_AUTHORIZATION, "Digest", "example.test", false));
    EXPECT_EQ(r->countFields(SIP_HDR_AUTHORIZATION), 3);
    // With true exactly one field goes: the Digest one for example.test. The NTLM field for the
    // same realm and the Digest one for "other" remain.
    EXPECT_TRUE(SIPAuth::removeCredentials(r.get(), SIP_HDR_AUTHORIZATION, "Digest", "EXAMPLE.test", true));
    EXPECT_EQ(r->countFields(SIP_HDR_AUTHORIZATION), 2);
    EXPECT_FALSE(SIPAuth::removeCredentials(r.get(), SIP_HDR_AUTHORIZATION, "Digest", "example.test", false));

    // A request without Expires ends with three empty items; its own CSeq
    // unless another number is given.
    const std::string callId = r->getCallID().c_str();
    // Arguments after the request: crand, cnum, realm, targetname. The items then follow as
    // Call-ID, CSeq number, method, From URI, From tag, To URI and an empty To tag.
    std::string buffer = SIPAuth::makeSignatureBuffer(r.get(), "1a2b3c4d", 7, "SIP Communications Service",
                                                      "sip/host.example.test");
    EXPECT_EQ(buffer, "<NTLM><1a2b3c4d><7><SIP Communications Service><sip/host.example.test><" + callId +
                          "><1><REGISTER><sip:alice@example.test><ftag><sip:example.test><><><><>");
    addField(r.get(), SIP_HDR_EXPIRES, "1800");
    // The sixth argument, 5, replaces the request's own CSeq 1 in the buffer.
    buffer = SIPAuth::makeSignatureBuffer(r.get(), "c", 1, "r", "t", 5);
    EXPECT_NE(buffer.find("><5><REGISTER>"), std::string::npos);
    // The last 12 characters are three empty items and <1800>: 2+2+2 plus 6.
    EXPECT_EQ(buffer.substr(buffer.size() - 12), "<><><><1800>");

    // The response carries only the copied From, To, Call-ID and CSeq; its last item becomes 200,
    // the status code, 5 characters after the 6 for the empty items.
    UniRef<SIPResponse> ok(new SIPResponse(nullptr, 200));
    ok->copyFields(SIP_HDR_FROM, r.get());
    ok->copyFields(SIP_HDR_TO, r.get());
    ok->copyFields(SIP_HDR_CALL_ID, r.get());
    ok->copyFields(SIP_HDR_CSEQ, r.get());
    buffer = SIPAuth::makeSignatureBuffer(ok.get(), "c", 1, "r", "t");
    EXPECT_EQ(buffer.substr(buffer.size() - 11), "<><><><200>");
}

TEST(TlcRegClientLocalSIPTest, IdentityAndCounters) {
    UniRef<TlcRegClientLocalSIP> client(new TlcRegClientLocalSIP(nullptr));
    // A user part without '@' is joined to the domain already set; one with '@' supplies both user
    // name and domain and replaces the earlier domain.
    client->setDomain("registrar.example.test");
    client->setUserDomain("bob");
    EXPECT_EQ(std::string(client->getUserDomain().c_str()), "bob@registrar.example.test");
    client->setUserDomain("alice@example.test");
    EXPECT_EQ(std::string(client->getUserName().c_str()), "alice");
    EXPECT_EQ(std::string(client->getDomain().c_str()), "example.test");
    char epid[32];
    // The epid is the client's own address printed with %p, so each client object has its own.
    std::snprintf(epid, sizeof epid, "%p", static_cast<void*>(client.get()));
    EXPECT_EQ(std::string(client->getEpid().c_str()), epid);
    const std::string text = client->toString();
    EXPECT_NE(text.find(", username: alice, domain: example.test, epid: " + std::string(epid)), std::string::npos);
    // CSeq numbers start at 1 and rise by one per call.
    EXPECT_EQ(client->nextCSeq(), 1);
    EXPECT_EQ(client->nextCSeq(), 2);
    EXPECT_EQ(client->getPublicationVersion(), 0);
    EXPECT_FALSE(client->getSipTlsMode());
    // No association: empty answers.
    EXPECT_FALSE(client->hasSecurityAssociation());
    EXPECT_FALSE(client->stepSecurityHandshake());
    EXPECT_TRUE(client->getSignature("x", 1).isEmpty());
    EXPECT_EQ(client->getSecuritySequenceNumber(), 0u);
    // Kerberos never advances here.
    ASSERT_TRUE(client->createSecurityAssociation("Kerberos", "r", "", "t", "alice", "example.test", "pw"));
    EXPECT_FALSE(client->stepSecurityHandshake());
    EXPECT_FALSE(client->createSecurityAssociation("Digest", "r", "", "t", "alice", "example.test", "pw"));
}

// A type 2 message with the MS-NLMP example server challenge and no target
// information.
UniStr ntlmChallenge() {
    // Zero-filled 48 bytes leave every length/offset field empty: signature with terminator in
    // bytes 0-7, message type at 8, flags at 20, the 8-byte server challenge at 24; the whole
    // block is then Base64-encoded.
    uint8_t m[48] = {};
    std::memcpy(m, "NTLMSSP", 8);
    m[8] = 2;
    const uint32_t flags = 0xE2898235;
    std::memcpy(m + 20, &flags, 4);
    const uint8_t server[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    std::memcpy(m + 24, server, 8);
    return EncoderBase64().encode(m, sizeof m);
}

// Endpoint bound to loopback on a free port with the UDP and TCP server sockets disabled; the
// client is added to it so the manager's auth object can find it when signing.
class SIPAuthAssociation : public ::testing::Test {
protected:
    void SetUp() override {
        config = loopbackConfig(freeSipPort());
        config.udpServerSocket = false;
        config.tcpServerSocket = false;
        endpoint = std::make_unique<SipTestEndpoint>();
        ASSERT_EQ(endpoint->initialize(0, config), 0);
        manager = endpoint->manager();
        client = UniRef<TlcRegClientLocalSIP>(new TlcRegClientLocalSIP(endpoint.get()));
        client->setDomain("example.test");
        client->setUserDomain("alice@example.test");
        endpoint->addRegClient(client.get());
    }
    void TearDown() override {
        // The client's timer is destroyed before the endpoint it was added to is uninitialized.
        client->destroyTimer();
        endpoint->uninitialize();
    }
    TlcEpConfig config;
    std::unique_ptr<SipTestEndpoint> endpoint;
    TestSIPManager* manager = nullptr;
    UniRef<TlcRegClientLocalSIP> client;
};

TEST_F(SIPAuthAssociation, SignsEveryLaterRequestWithTheNextCnum) {
    // Before the server's token there is nothing to sign with.
    ASSERT_TRUE(client->createSecurityAssociation("NTLM", "SIP Communications Service", "", "sip/srv.example.test",
                                                  "alice", "EXAMPLE", "Password"));
    // The first step succeeds but yields no token; a token appears only after the server challenge
    // is supplied.
    EXPECT_TRUE(client->stepSecurityHandshake());
    EXPECT_TRUE(client->getSecurityGssapiData().isEmpty());
    client->setSecurityGssapiData(ntlmChallenge());
    ASSERT_TRUE(client->stepSecurityHandshake());
    const std::string token = client->getSecurityGssapiData().c_str();
    EXPECT_EQ(token.rfind("TlRMTVNTUAAD", 0), 0u) << token;  // "NTLMSSP\0" type 3
    // Stands in the opaque a server would send; it must reappear in each signed header.
    client->setSecurityOpaque("0a1b2c3d");

    // The signature is the session's, under the number given: the same
    // number signs alike, another differently.
    const std::string buffer = "<NTLM><1a2b3c4d><1><realm>";
    // Signatures are 32 lowercase hex digits, repeatable for the same buffer and number and
    // different for another number.
    const UniStr s1 = client->getSignature(buffer, 1);
    EXPECT_TRUE(matches(s1.c_str(), "[0-9a-f]{32}")) << s1.c_str();
    EXPECT_EQ(std::string(client->getSignature(buffer, 1).c_str()), std::string(s1.c_str()));
    EXPECT_NE(std::string(client->getSignature(buffer, 2).c_str()), std::string(s1.c_str()));

    // Group 1 captures cnum; crand must be 8 hex digits, and gssapi-data appears while negotiation
    // is still on.
    const std::string form(
        R"re(NTLM qop="auth", realm="SIP Communications Service", targetname="sip/srv\.example\.test", version=4, )re"
        R"re(crand="[0-9a-f]{8}", cnum="([0-9]+)", opaque="0a1b2c3d", gssapi-data="TlRMTVNTUAAD[^"]*", response="[0-9a-f]{32}")re");
    // -1 marks that no signature has been seen yet; the first cnum is not pinned, only that each
    // later one is one more.
    int previous = -1;
    for (int i = 0; i < 3; ++i) {
        UniRef<SIPRequest> r = makeRequest(manager, SIPMethodMask::MESSAGE, "sip:alice@example.test", "sip:bob@example.test");
        ASSERT_TRUE(manager->getAuth()->signRequest(r.get()));
        UniRef<SIPHeaderField> field(r->getField(SIP_HDR_AUTHORIZATION));
        const std::string value = field->getValueWithParams().c_str();
        std::string number;
        ASSERT_TRUE(matches(value, form, &number)) << value;
        const int cnum = std::stoi(number);
        if (previous >= 0) {
            EXPECT_EQ(cnum, previous + 1);
        }
        previous = cnum;
        // Already signed for that realm: left alone.
        EXPECT_FALSE(manager->getAuth()->signRequest(r.get()));
    }
    // Once the registration went through, the token is no longer sent.
    client->setSecurityNegotiating(false);
    UniRef<SIPRequest> r = makeRequest(manager, SIPMethodMask::REGISTER, "sip:alice@example.test", "sip:example.test");
    ASSERT_TRUE(manager->getAuth()->signRequest(r.get()));
    UniRef<SIPHeaderField> field(r->getField(SIP_HDR_AUTHORIZATION));
    EXPECT_EQ(std::string(field->getValueWithParams().c_str()).find("gssapi-data"), std::string::npos);
    // Someone else's request is not signed.
    UniRef<SIPRequest> other = makeRequest(manager, SIPMethodMask::MESSAGE, "sip:carol@example.test", "sip:bob@example.test");
    // The From user differs from the client's, so signRequest leaves the request alone and returns
    // false.
    EXPECT_FALSE(manager->getAuth()->signRequest(other.get()));

    // Authentication-Info to our address keeps its opaque value.
    UniRef<SIPRequest> reg =
        makeRequest(manager, SIPMethodMask::REGISTER, "sip:alice@example.test", "sip:alice@example.test");
    UniRef<SIPResponse> ok(new SIPResponse(manager, 200));
    ok->copyFields(SIP_HDR_TO, reg.get());
    addField(ok.get(), SIP_HDR_AUTHENTICATION_INFO, R"(NTLM rspauth="01000000", srand="3b", snum="1", opaque="77aa", qop="auth")");
    // The To address matches the client, so the opaque in Authentication-Info replaces the earlier
    // "0a1b2c3d".
    EXPECT_TRUE(manager->getAuth()->onAuthenticationInfo(ok.get()));
    EXPECT_EQ(std::string(client->getSecurityOpaque().c_str()), "77aa");
}

}  // namespace
