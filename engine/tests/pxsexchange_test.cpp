// The provisioning exchange, the PXS API requests and cluster probing
// against a python stand-in PXS over TLS on 127.0.0.1 to 127.0.0.3, with
// certificates from a test CA made by openssl.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/strings/Base64.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/pxs/ClusterProbe.h"
#include "engine/calls/VAMHandler.h"
#include "engine/tests/support/CfgStore.h"
#include "engine/tests/support/CoreApp.h"
#include "engine/tests/support/PxsPki.h"
#include "engine/tests/support/PxsServer.h"
#include "net/http/HttpAction.h"
#include "net/http/HttpActionResult.h"
#include "net/tests/support/tls_support.h"

namespace {

// A successful provisioning answer as CRLF-separated key=value lines. Version 2.5 passes the
// minimum-version check but does not count as version 3. The token ends up in the API URL. The
// relative upgrade path is resolved against the server's https host and port. The secret values
// must never reach the logs.
const char* kOkAnswer =
    "res=OK\r\nversionPXS=2.5\r\ntoken=tok-secret-1\r\ndefSIP_alias=alice@example.test\r\n"
    "defSIP_authPassword=sip-secret\r\nversionLatest=8.2.0\r\ndefURL_Upgrade=/upd/info\r\n"
    "sip_enablePublishPresence=1\r\n";

// A stand-in PXS presenting one certificate, and a store configured for it.
class PxsExchange : public ::testing::Test {
protected:
    // Every test needs the CA-issued certificates, so a failed openssl run stops the test here
    // before any server starts.
    void SetUp() override { ASSERT_TRUE(pki().ok) << "openssl could not make the test certificates"; }

    // `cert` names a certificate in the test PKI. `addresses` is a comma-separated list the server
    // listens on, all sharing the one port that `product()` later writes as `pxsPort`.
    void startServer(const std::string& cert = "server", const std::string& addresses = "127.0.0.1") {
        server = std::make_unique<PxsServer>(serverDir, addresses, pki().pem(cert), pki().key(cert));
        ASSERT_GT(server->port(), 0);
    }
    // Call after `startServer`, because the port is read from the running server and falls back to
    // 443 when none exists. `servers` is passed through unparsed, so the separators and a leading
    // "*" are the code under test's to interpret. An empty `pin` leaves `pxsCertificate` unset,
    // which the missing-certificate case depends on.
    ProductInfo product(const std::string& servers, const std::string& pin = "server", const std::string& ca = "ca",
                        bool userDefined = false) {
        ProductInfo p = loopbackProduct(true);
        p.setValue("pxsServers", servers.c_str());
        p.setValue("pxsPort", std::to_string(server ? server->port() : 443).c_str());
        if (!pin.empty()) p.setValue("pxsCertificate", pki().pem(pin).c_str());
        p.setValue("pxsCAFile", pki().pem(ca).c_str());
        if (userDefined) p.setValue("userDefinedServers", "1");
        return p;
    }
    // Each call replaces the previous store, so every case starts from a fresh configuration. The
    // password contains a space so that its base64 form in the request is checked on a non-trivial
    // value.
    void makeStore(const ProductInfo& p) {
        store = std::make_unique<CfgStore>(p);
        store->cfg->setPXSCredentials("alice", "s3cret pw");
    }
    // The provisioning requests, as "<host> <query pairs>".
    std::vector<std::string> provisioningHosts() {
        std::vector<std::string> hosts;
        // Each recorded request carries a `"host": "..."` field. Exactly 9 characters are taken
        // after the key, which fits the 127.0.0.x addresses used here and nothing longer.
        for (const std::string& r : server->requests())
            if (r.find("/VorlixCarrierServer/provisioning") != std::string::npos)
                hosts.push_back(r.substr(r.find("\"host\": \"") + 9, 9));
        return hosts;
    }
    // The key is a path, an API name, or "<host> <path>" to answer one address only. Setting the
    // same key again replaces the earlier route. `delayMs` holds the answer back, which the
    // cluster tests use to separate fast nodes from slow ones.
    void route(const std::string& key, const std::string& body, int delayMs = 0) {
        PxsServer::Route r;
        r.body = body;
        r.delayMs = delayMs;
        server->set(key, r);
    }

    TempDir serverDir;
    std::unique_ptr<PxsServer> server;
    std::unique_ptr<CfgStore> store;
};

// Produces the encoded form that must appear in the request's `userPassword` field and must never
// appear in the logs.
std::string base64(const char* s) {
    EncoderBase64 enc;
    return std::string(enc.encode(UniStr(s)).view());
}

}  // namespace

TEST_F(PxsExchange, ProvisionsAndSendsTheQuery) {
    startServer();
    route("/VorlixCarrierServer/provisioning", kOkAnswer);
    makeStore(product("127.0.0.1"));
    // Captured output is printed on failure and is later searched to check that secrets are
    // redacted.
    LoggersCapture logs({"VorlixCfg", "ClusterProbe", "ClusterNodeProbe"});
    // A result of 0 means provisioning succeeded; the nonzero results in later tests are compared
    // only as whole values.
    ASSERT_EQ(store->cfg->performPXSProvisioning(false), 0u) << logs.all();

    const std::vector<std::string> req = server->requests();
    std::string prov;
    // If several recorded requests mention "provisioning", the last one is kept.
    for (const std::string& r : req)
        if (r.find("provisioning") != std::string::npos) prov = r;
    // The query must carry the platform, client version, local address, whitelabel, both
    // publish-support flags and the login. The password is sent only as base64.
    for (const std::string& part :
         {std::string("\"platform\": \"IOS_IPHONE\""), std::string("\"version\": \"8.1.40\""),
          std::string("\"localIPAddr\": \"127.0.0.1\""), std::string("\"whitelabel\": \"Vorlix\""),
          std::string("\"sip_supportPublishPresence\": \"false\""),
          std::string("\"sip_supportPublishInstantMsg\": \"false\""), std::string("\"userLogin\": \"alice\""),
          "\"userPassword\": \"" + base64("s3cret pw") + "\""})
        EXPECT_NE(prov.find(part), std::string::npos) << part << " in " << prov;

    // The current server is the one whose answer was accepted.
    EXPECT_EQ(store->cfg->getCurrentPXSServer(), "127.0.0.1");
    EXPECT_EQ(store->cfg->getToken(), "tok-secret-1");
    EXPECT_FALSE(store->cfg->isPXSVersion3());
    // The API URL is built from the answering host, the server's port, the useragentapi path and
    // the new token.
    const std::string api = store->cfg->getUserAgentApiUrl().text();
    EXPECT_NE(api.find("https://127.0.0.1:" + std::to_string(server->port()) +
                       "/VorlixCarrierServer/useragentapi?token=tok-secret-1"),
              std::string::npos)
        << api;
    const VorlixCfgParams p = store->cfg->getParams();
    EXPECT_EQ(p.sip_alias, "alice@example.test");
    // The answer carries no SIP auth username, yet the parameter equals the PXS login.
    EXPECT_EQ(p.sip_authUsername, "alice");
    EXPECT_TRUE(store->cfg->getUserSettings().enablePublishPresence);
    const VorlixCfg::UpdateInfo u = store->cfg->getUpdateInfo();
    EXPECT_EQ(u.latestVersion, "8.2.0");
    // A relative `defURL_Upgrade` becomes absolute, with the scheme, host and port of the server
    // that answered.
    EXPECT_EQ(u.fileUrl.text(), "https://127.0.0.1:" + std::to_string(server->port()) + "/upd/info");

    // The answer dump is there at DEBUG, without a secret.
    const std::string all = logs.all();
    // "server[0]" is the index of the server in the attempt sequence. The answer is dumped line by
    // line with the token value replaced.
    EXPECT_NE(all.find("PXS server[0]: Provisioning HAR:"), std::string::npos);
    EXPECT_NE(all.find("PXS server[0]:    token=[redacted]"), std::string::npos) << all;
    // Neither the token, the SIP password, the plain password nor its base64 form may appear in
    // any captured logger.
    for (const std::string& secret : {std::string("tok-secret-1"), std::string("sip-secret"),
                                      std::string("s3cret"), base64("s3cret pw")})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

TEST_F(PxsExchange, ServerVersions) {
    startServer();
    struct Case {
        const char* version;  // null: key missing
        bool userDefined;
        uint64_t result;
        bool v3;
        const char* line;
    } cases[] = {
        {"2.4.9", false, 0x100000, false, "PXS: Provisioning failed, PXS Server version >= 2.5.0 is required"},
        {"2.4", false, 0x100000, false, "PXS: Provisioning failed, PXS Server version >= 2.5.0 is required"},
        {"2.4.9", true, 0x200000000ULL, false, "PXS: Provisioning failed"},
        {nullptr, false, 0x100000, false, "PXS: Server doesn't report its version."},
        {"", false, 0x100000, false, "PXS: Server reports an empty version."},
        {"2.5", false, 0, false, "PXS: Server reports its version = 2.5"},
        {"3.0.0", false, 0, true, "PXS: Server reports its version = 3.0.0"},
    };
    // Each case overwrites the route and builds a fresh store. Worked through: "2.4" fails just as
    // "2.4.9" does against the 2.5.0 minimum, "2.5" passes, and only "3.0.0" sets the version-3
    // flag.
    for (const Case& c : cases) {
        std::string body = "res=OK\r\n";
        // A null version omits the key entirely, while an empty string sends the key with no
        // value; the two log different lines but give the same result.
        if (c.version) body += std::string("versionPXS=") + c.version + "\r\n";
        route("/VorlixCarrierServer/provisioning", body);
        // A non-user-defined case uses a fixed one-server list. A user-defined case leaves the
        // list empty and names the server through the last user, which changes both the result
        // code and the log line for "2.4.9".
        makeStore(product(c.userDefined ? "" : "*127.0.0.1", "server", "ca", c.userDefined));
        if (c.userDefined) store->cfg->setLastUser("127.0.0.1");
        LoggersCapture logs({"VorlixCfg"});
        EXPECT_EQ(store->cfg->performPXSProvisioning(false), c.result) << (c.version ? c.version : "missing");
        EXPECT_EQ(store->cfg->isPXSVersion3(), c.v3);
        EXPECT_GE(logs.count(c.line), 1) << logs.all();
        // A current server is recorded only when the result is 0.
        EXPECT_EQ(store->cfg->getCurrentPXSServer().isEmpty(), c.result != 0);
    }
}

TEST_F(PxsExchange, ServerOrderAndAnswers) {
    startServer("server", "127.0.0.1,127.0.0.2,127.0.0.3");
    // "*" keeps the written order; an error answer moves on, a 401 ends it.
    route("127.0.0.1 /VorlixCarrierServer/provisioning", "res=ERR\r\nerrorCode=500\r\n");
    // The second and third addresses answer OK, so if the first address's error ended the run, the
    // result could not be 0.
    route("127.0.0.2 /VorlixCarrierServer/provisioning", kOkAnswer);
    route("127.0.0.3 /VorlixCarrierServer/provisioning", kOkAnswer);
    // The list mixes ",", ", " and ";" separators, and all three addresses must still be parsed.
    makeStore(product("*127.0.0.1, 127.0.0.2;127.0.0.3"));
    ASSERT_EQ(store->cfg->performPXSProvisioning(false), 0u);
    // The third address is never asked, because the second one already succeeded.
    EXPECT_EQ(provisioningHosts(), (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
    EXPECT_EQ(store->cfg->getCurrentPXSServer(), "127.0.0.2");

    server->clearRequests();
    // A 401 carries registration and password-recovery URLs, which are stored even though
    // provisioning fails.
    route("127.0.0.1 /VorlixCarrierServer/provisioning",
          "res=ERR\r\nerrorCode=401\r\nregisterURL=https://reg.test/\r\npasswordRecoveryURL=https://pw.test/\r\n");
    // A space also separates entries.
    makeStore(product("*127.0.0.1 127.0.0.2"));
    EXPECT_EQ(store->cfg->performPXSProvisioning(false), 0x80000u);
    // The second address would answer OK, but the 401 stops the run after the first address.
    EXPECT_EQ(provisioningHosts(), (std::vector<std::string>{"127.0.0.1"}));
    EXPECT_EQ(store->cfg->getRegisterURL(), "https://reg.test/");
    EXPECT_EQ(store->cfg->getPasswordRecoveryURL(), "https://pw.test/");

    // Without "*" the first server varies; every server is still asked.
    route("127.0.0.1 /VorlixCarrierServer/provisioning", "res=ERR\r\nerrorCode=503\r\n");
    route("127.0.0.2 /VorlixCarrierServer/provisioning", "res=ERR\r\nerrorCode=503\r\n");
    route("127.0.0.3 /VorlixCarrierServer/provisioning", "res=ERR\r\nerrorCode=503\r\n");
    // Collects which address came first in each run. If each of the three were equally likely, 12
    // runs all starting at the same address would have a probability of (1/3)^11, about 6 in a
    // million.
    std::set<std::string> firsts;
    for (int i = 0; i < 12 && firsts.size() < 2; ++i) {
        server->clearRequests();
        makeStore(product("127.0.0.1 127.0.0.2 127.0.0.3"));
        EXPECT_EQ(store->cfg->performPXSProvisioning(false), 0x20000u);
        const std::vector<std::string> hosts = provisioningHosts();
        ASSERT_EQ(hosts.size(), 3u);
        firsts.insert(hosts[0]);
    }
    EXPECT_EQ(firsts.size(), 2u);
}

TEST_F(PxsExchange, RedirectFirstAndCurrentServerLast) {
    startServer("server", "127.0.0.1,127.0.0.2,127.0.0.3");
    route("127.0.0.1 /VorlixCarrierServer/provisioning", kOkAnswer);
    // User-defined servers with an empty list, so the last user set next is the only server asked.
    makeStore(product("", "server", "ca", true));
    store->cfg->setPXSCredentials("alice", "pw");
    store->cfg->setLastUser("127.0.0.1");
    // This first run makes the first address the current server. Its OK route stays in place for
    // the second run.
    ASSERT_EQ(store->cfg->performPXSProvisioning(false), 0u);
    ASSERT_EQ(store->cfg->getCurrentPXSServer(), "127.0.0.1");

    route("127.0.0.2 /VorlixCarrierServer/provisioning", "res=ERR\r\nerrorCode=503\r\n");
    route("127.0.0.3 /VorlixCarrierServer/provisioning", "res=ERR\r\nerrorCode=503\r\n");
    // The last user now points at a failing address, and a redirect is set to the other failing
    // one. The second argument is passed as given.
    store->cfg->setLastUser("127.0.0.2");
    store->cfg->setRedirect("127.0.0.3", 0);
    server->clearRequests();
    // With `true`, the order is the redirect, then the last-user list, then the current server.
    // Only the third attempt, the current server, answers OK.
    ASSERT_EQ(store->cfg->performPXSProvisioning(true), 0u);
    EXPECT_EQ(provisioningHosts(), (std::vector<std::string>{"127.0.0.3", "127.0.0.2", "127.0.0.1"}));
    // A success on the current server does not overwrite the stored last user.
    EXPECT_EQ(store->cfg->getLastUser(), "127.0.0.2");
}

TEST_F(PxsExchange, TlsChecksFailTheServer) {
    struct Case {
        const char* serverCert;
        const char* pin;
        const char* ca;
        const char* what;
    } cases[] = {
        {"untrusted", "untrusted", "ca", "untrusted CA"},
        {"wrongname", "wrongname", "ca", "wrong name"},
        {"twin", "server", "ca", "pin mismatch"},
    };
    // Each case needs a server presenting a different certificate, so the old server is stopped
    // first. The store is rebuilt afterwards because the new server has a new port.
    for (const Case& c : cases) {
        server.reset();
        startServer(c.serverCert);
        route("/VorlixCarrierServer/provisioning", kOkAnswer);
        // Cases: a pin matching an untrusted certificate, a certificate for the wrong name, and a
        // certificate other than the pinned one. Each must fail the TLS check before any
        // provisioning request is recorded.
        makeStore(product("*127.0.0.1", c.pin, c.ca));
        // A rejected server gives the same result as every server failing in the order test.
        EXPECT_EQ(store->cfg->performPXSProvisioning(false), 0x20000u) << c.what;
        EXPECT_TRUE(provisioningHosts().empty()) << c.what;
        EXPECT_TRUE(store->cfg->getCurrentPXSServer().isEmpty());
    }
    // No certificate: nothing at all is sent.
    server.reset();
    startServer();
    route("/VorlixCarrierServer/provisioning", kOkAnswer);
    // An empty pin leaves `pxsCertificate` unset.
    makeStore(product("*127.0.0.1", ""));
    LoggersCapture logs({"VorlixCfg"});
    EXPECT_EQ(store->cfg->performPXSProvisioning(false), 0x20000u);
    EXPECT_EQ(logs.count("PXS server[0]: Missing or invalid PXS certificate"), 1) << logs.all();
    // Either no request is recorded or the first record is empty; either way no provisioning
    // content reached the server.
    EXPECT_TRUE(server->requests().empty() || server->requests()[0].empty());
}

// These results come before any exchange with a server.
TEST_F(PxsExchange, EarlyResults) {
    startServer();
    struct Case {
        const char* servers;
        bool userDefined;
        uint64_t result;
    } cases[] = {
        {"", false, 0x10000},
        {"", true, 0x80000},
        {"*", false, 0x10000},
        {"no-such-host.invalid", false, 0x200000},
    };
    for (const Case& c : cases) {
        makeStore(product(c.servers, "server", "ca", c.userDefined));
        // For the user-defined case the last user is set to the same list as the case.
        if (c.userDefined) store->cfg->setLastUser(c.servers);
        EXPECT_EQ(store->cfg->performPXSProvisioning(false), c.result) << c.servers;
    }
    // A product built with `false` gets its own store without credentials and must give the 0x8000
    // result.
    ProductInfo standalone = loopbackProduct(false);
    CfgStore s(standalone);
    EXPECT_EQ(s.cfg->performPXSProvisioning(false), 0x8000u);
}

TEST_F(PxsExchange, ApiRequestsAndIndexRules) {
    startServer();
    route("/VorlixCarrierServer/provisioning", kOkAnswer);
    makeStore(product("*127.0.0.1"));
    // API requests need the token that this provisioning stores.
    ASSERT_EQ(store->cfg->performPXSProvisioning(false), 0u);

    struct Case {
        const char* answer;
        const char* index;
        bool ok;
        const char* indexAfter;
        const char* error;
    } cases[] = {
        {"res=OK\r\n", "", true, "", ""},
        {"res=OK\r\nindex=-1\r\n", "-1", false, "-1", "Invalid index \"-1\" in the response"},
        {"res=OK\r\nindex=42\r\n", "-1", true, "42", ""},
        {"res=OK\r\nindex=017\r\n", "17", false, "17",
         "Index \"17\" in the response must be the same as the one passed in the request"},
        {"res=OK\r\nindex=17\r\n", "17", true, "17", ""},
        {"res=OK\r\n", "17", false, "17", "Index not specified in the response"},
        {"res=ERR\r\nerrorCode=500\r\nerrorDescription=boom\r\n", "", false, "", "Server Error 500: boom."},
    };
    for (const Case& c : cases) {
        // The API route is keyed by its name, not by a path.
        route("getContacts", c.answer);
        server->clearRequests();
        HttpAction action;
        UniStr error, index(c.index);
        // Preparing the request only builds the action and must succeed before it is sent.
        ASSERT_TRUE(store->cfg->preparePXSApiRequest("getContacts", action, error));
        HttpActionResult answer;
        EXPECT_EQ(store->cfg->sendPXSApiRequest(action, index, answer, error), c.ok) << c.answer;
        // `index` is both input and output; on every failing case shown it keeps the value that
        // was sent.
        EXPECT_EQ(index, c.indexAfter);
        if (!c.ok) {
            EXPECT_EQ(error, c.error);
        }
        // Every API request must carry the provisioning token, the API name and the login.
        const std::string r = server->requests().at(0);
        EXPECT_NE(r.find("\"token\": \"tok-secret-1\""), std::string::npos) << r;
        EXPECT_NE(r.find("\"api\": \"getContacts\""), std::string::npos) << r;
        EXPECT_NE(r.find("\"userLogin\": \"alice\""), std::string::npos) << r;
    }
    // A server that is gone.
    server.reset();
    HttpAction action;
    UniStr error, index;
    ASSERT_TRUE(store->cfg->preparePXSApiRequest("getContacts", action, error));
    HttpActionResult answer;
    EXPECT_FALSE(store->cfg->sendPXSApiRequest(action, index, answer, error));
    EXPECT_EQ(error, "Cannot contact server");
}

TEST_F(PxsExchange, TokenRefresh) {
    startServer();
    route("/VorlixCarrierServer/provisioning", kOkAnswer);
    makeStore(product("*127.0.0.1"));
    ASSERT_EQ(store->cfg->performPXSProvisioning(false), 0u);

    // The refresh uses the provisioning path, and a new token also updates the API URL.
    route("/VorlixCarrierServer/provisioning", "res=OK\r\ntoken=tok-new\r\n");
    EXPECT_TRUE(store->cfg->refreshPXSToken());
    EXPECT_EQ(store->cfg->getToken(), "tok-new");
    EXPECT_NE(store->cfg->getUserAgentApiUrl().text().find("token=tok-new"), std::string::npos);

    // An OK answer without a token does not count as a refresh.
    route("/VorlixCarrierServer/provisioning", "res=OK\r\n");
    EXPECT_FALSE(store->cfg->refreshPXSToken());

    LoggersCapture logs({"VorlixCfg"});
    // An error answer is logged in full as details, with its token and password values replaced,
    // so "leak" must not appear anywhere.
    route("/VorlixCarrierServer/provisioning", "res=ERR\r\nerrorCode=403\r\ntoken=tok-leak\r\nuserPassword=pw-leak\r\n");
    EXPECT_FALSE(store->cfg->refreshPXSToken());
    const std::string all = logs.all();
    EXPECT_NE(all.find("Failed to retrieve a valid PXS token. Details: "), std::string::npos) << all;
    EXPECT_NE(all.find("token=[redacted]"), std::string::npos) << all;
    EXPECT_EQ(all.find("leak"), std::string::npos) << all;
}

// ---- Cluster probing on 127.0.0.1 to 127.0.0.3 ----

namespace {

std::string clusterAnswer(const std::vector<std::string>& ids, bool complete = true) {
    std::string b = "res=OK\r\nnodes_count=" + std::to_string(ids.size()) + "\r\n";
    for (size_t i = 0; i < ids.size(); ++i) {
        const std::string n = std::to_string(i);
        b += n + "_system_id=" + ids[i] + "\r\n" + n + "_node_ip=127.0.0." + std::to_string(i + 1) + "\r\n";
        // With `complete` false, the last node's `net_type` line is left out.
        if (complete || i + 1 < ids.size()) b += n + "_net_type=" + (i ? "lan" : "WAN") + "\r\n";
    }
    return b;
}

}  // namespace

// Candidates within 50 of the smallest fourth value are kept and ordered by the fifth value,
// lowest first. In case 1, B at 90 is 70 behind A's 20 and is dropped, and C (5) comes before A
// (10). In case 2, B at 70 is exactly 50 behind and is kept, C at 71 is dropped, and equal fifth
// values keep input order. In case 3, -1 sorts before 3.
TEST(ClusterChoice, OrdersByLoadWithin50ms) {
    struct Case {
        std::vector<ClusterProbe::Result> in;
        std::vector<std::string> out;
    } cases[] = {
        {{{0, "A", "", 20, 10}, {1, "B", "", 90, 1}, {2, "C", "", 30, 5}}, {"C", "A"}},
        {{{0, "A", "", 20, 5}, {1, "B", "", 70, 5}, {2, "C", "", 71, 0}}, {"A", "B"}},
        {{{0, "A", "", 20, 3}, {1, "B", "", 25, -1}}, {"B", "A"}},
        {{{0, "A", "", 100, 1}}, {"A"}},
    };
    for (const Case& c : cases) {
        UniStrArray out;
        // The first argument is passed as null; `orderCandidates` is called directly, without a
        // probe.
        ClusterProbe::orderCandidates(nullptr, c.in, out);
        std::vector<std::string> got;
        for (int i = 0; i < out.size(); ++i) got.push_back(out.get(i).c_str());
        EXPECT_EQ(got, c.out);
    }
}

TEST_F(PxsExchange, ClusterProbing) {
    startServer("server", "127.0.0.1,127.0.0.2,127.0.0.3");
    makeStore(product("*127.0.0.1"));
    ClusterProbe& probe = *store->cfg->getClusterProbe();
    LoggersCapture logs({"ClusterProbe", "ClusterNodeProbe"});

    // The cluster lists three nodes. Node probes answer after 20, 1500 and 30 ms, so the second
    // node falls far outside the 50 ms window.
    route("127.0.0.1 describeCluster", clusterAnswer({"cluster-SYSA", "sysB", "sysC"}));
    route("127.0.0.1 describeNode", "res=OK\r\nsystem_id=sysa\r\nregistered_users=10\r\n", 20);
    route("127.0.0.2 describeNode", "res=OK\r\nsystem_id=sysB\r\nregistered_users=1\r\n", 1500);
    route("127.0.0.3 describeNode", "res=OK\r\nsystem_id=sysC\r\nregistered_users=5\r\n", 30);
    UniStrArray out;
    UniStrArray names;
    names.add("127.0.0.1");
    // The two fast nodes must finish within 50 ms of each other; a loaded
    // machine may delay one, so a few rounds are allowed (the choice itself
    // is pinned by the table above).
    for (int round = 0; round < 5; ++round) {
        // The last argument is the forced address; an empty one means the cluster is asked.
        ASSERT_TRUE(probe.probe(names, out, UniStr())) << logs.all();
        if (out.size() == 2) break;
    }
    ASSERT_EQ(out.size(), 2) << logs.all();
    // The third node, with 5 users, comes before the first node, with 10.
    EXPECT_EQ(out.get(0), "127.0.0.3");
    EXPECT_EQ(out.get(1), "127.0.0.1");
    EXPECT_GE(logs.count("Successfully probed cluster nodes"), 1);
    // The first node's reported "sysa" is accepted against the expected "cluster-SYSA".
    EXPECT_GE(logs.count("Probe result for cluster node Probe ID [0] - Expected SysIDs [cluster-SYSA] - SysID [sysa]"), 1)
        << logs.all();

    // A missing or foreign system id is never chosen.
    route("127.0.0.2 describeNode", "res=OK\r\nregistered_users=0\r\n");
    route("127.0.0.3 describeNode", "res=OK\r\nsystem_id=xsysC\r\nregistered_users=0\r\n");
    ASSERT_TRUE(probe.probe(names, out, UniStr()));
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out.get(0), "127.0.0.1");
    EXPECT_GE(logs.count("Invalid system id for cluster node"), 1);

    // An incomplete node entry discards the cluster's answer.
    route("127.0.0.1 describeCluster", clusterAnswer({"sysA", "sysB", "sysC"}, false));
    // The last node lacks `net_type`, so the probe fails, and no node probes may be left active
    // afterwards.
    EXPECT_FALSE(probe.probe(names, out, UniStr()));
    EXPECT_GE(logs.count("Could not select preferred node in cluster"), 1) << logs.all();
    EXPECT_EQ(probe.getActiveCount(), 0);

    // A forced address asks nobody.
    server->clearRequests();
    // A forced address is returned as the only candidate, with no request sent.
    ASSERT_TRUE(probe.probe(names, out, UniStr("127.0.0.2")));
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out.get(0), "127.0.0.2");
    EXPECT_TRUE(server->requests().empty() || server->requests()[0].empty());
}

TEST_F(PxsExchange, ClusterProbeFeedsTheExchange) {
    startServer("server", "127.0.0.1,127.0.0.2,127.0.0.3");
    route("127.0.0.1 describeCluster", clusterAnswer({"s1", "s2"}));
    // This route, keyed only by API name, answers every node. The host-keyed route below overrides
    // it for the first address, as the test relies on.
    route("describeNode", "res=OK\r\nsystem_id=s2\r\nregistered_users=3\r\n");
    // The first node names a system that is not the cluster's, so the probe
    // keeps the second alone: with both, whether the second answers within
    // the probe's 50 ms of the first is the machine's timing.
    route("127.0.0.1 describeNode", "res=OK\r\nsystem_id=xs1\r\nregistered_users=3\r\n");
    // A provisioning success on the second address shows the probe's list replaced the configured
    // one-server list.
    route("127.0.0.2 /VorlixCarrierServer/provisioning", kOkAnswer);
    // The configured server is never asked.
    route("127.0.0.1 /VorlixCarrierServer/provisioning", "res=ERR\r\nerrorCode=503\r\n");
    makeStore(product("*127.0.0.1"));
    LoggersCapture logs({"VorlixCfg"});
    ASSERT_EQ(store->cfg->performPXSProvisioning(false), 0u) << logs.all();
    EXPECT_EQ(logs.count("Provisioning IP list setup by ClusterProbe"), 1);
    EXPECT_EQ(store->cfg->getCurrentPXSServer(), "127.0.0.2");
}

// ---- The core in PXS mode, and the video-mail poller it feeds ----

TEST_F(PxsExchange, CoreStartsProvisionedAndPollsVideoMail) {
    // The provisioning server and the VAM server below each listen on their own port.
    startServer();
    TempDir vamDir;
    PxsServer vam(vamDir, "127.0.0.1");
    ASSERT_GT(vam.port(), 0);
    // The VAM URL is given without a scheme.
    const std::string vamUrl = "127.0.0.1:" + std::to_string(vam.port()) + "/vam";
    route("/VorlixCarrierServer/provisioning", std::string(kOkAnswer) + "defURL_VAM=" + vamUrl + "\r\n");

    EngineRoot root;
    // The product file puts the core in PXS mode with a fixed one-server list and the test
    // certificate and CA.
    writeProduct(root, "pxsMode = 1\nlocalAddresses = loopback\npxsServers = *127.0.0.1\npxsPort = " +
                           std::to_string(server->port()) + "\npxsCertificate = " + pki().pem("server") +
                           "\npxsCAFile = " + pki().pem("ca") + "\n");
    RecordingApp app;
    VorlixCore& core = app.core();
    // The first init cannot provision yet and reports that user settings are requested.
    const uint64_t first = core.init();
    EXPECT_NE(first & CORE_RESULT_ERR_REQUEST_USERSETTINGS, 0u);
    core.setUserSettings(UserSettingsParams());
    ASSERT_NE(core.getCfg(), nullptr);
    core.getCfg()->setPXSCredentials("alice", "pw");
    const uint64_t second = core.init();
    // The mask covers 0x8000 through 0x800000, which includes every provisioning failure code
    // checked above, so none of them may be set.
    EXPECT_EQ(second & 0x3000FF8000ULL, 0u) << std::hex << second;
    EXPECT_EQ(core.getCfg()->getCurrentPXSServer(), "127.0.0.1");

    LoggersCapture logs({"VAMHandler"});
    VAMHandler poller(&core);
    // Before any poll the period is 30000 ms.
    EXPECT_EQ(poller.getPollPeriod(), 30000);
    struct Case {
        const char* body;
        uint32_t unread;
        int period;
    } cases[] = {
        {"res=OK\r\nUNREAD_MSGS=4\r\nREAD_MSGS=2\r\nPOLL_INTERVAL=120000\r\n", 4, 120000},
        {"res=OK\r\nUNREAD_MSGS=4\r\nPOLL_INTERVAL=10000\r\n", 4, 30000},
        {"res=OK\r\nUNREAD_MSGS=-3\r\n", 0, 30000},
        {"res=OK\r\nUNREAD_MSGS=7\r\n", 7, 30000},
        {"res=ERR\r\nerrorNumber=5\r\nerrorDescription=down\r\n", 0, 30000},
    };
    for (const Case& c : cases) {
        PxsServer::Route r;
        r.body = c.body;
        vam.set("/vam", r);
        poller.poll();
        EXPECT_EQ(poller.getUnreadCount(), c.unread) << c.body;
        // The core mirrors each unread count the poller reads.
        EXPECT_EQ(core.getVAMUnreadCount(), c.unread) << c.body;
        EXPECT_EQ(poller.getPollPeriod(), c.period) << c.body;
    }
    // In PXS mode the mailbox asked for is the PXS login.
    EXPECT_NE(vam.requests().at(0).find("\"mailboxID\": \"alice\""), std::string::npos) << vam.requests().at(0);
    // The counts run 4, 4, 0, 7, 0, so the change from 4 to 0 happens exactly once.
    EXPECT_EQ(logs.count("Unread VAM messages count changed from 4 to 0"), 1) << logs.all();
    EXPECT_EQ(logs.count("Failed to check VAM messages for mailboxID=\"alice\". Error 5 \"down\""), 1) << logs.all();
    core.uninit();
}

// The mailbox asked for: the H.323 configuration's E.164 number when H.323
// is in use and the service is not a SIP address, and in PXS mode an alias
// that starts with "@" whole.
TEST_F(PxsExchange, VideoMailMailboxIds) {
    TempDir vamDir;
    PxsServer vam(vamDir, "127.0.0.1");
    ASSERT_GT(vam.port(), 0);
    PxsServer::Route ok;
    ok.body = "res=OK\r\nUNREAD_MSGS=1\r\n";
    vam.set("/vam", ok);
    const std::string vamUrl = "127.0.0.1:" + std::to_string(vam.port()) + "/vam";
    // Returns the value between the quotes after the mailboxID key, or "?" when the key is absent.
    auto mailboxOf = [&](const std::string& request) {
        const std::string key = "\"mailboxID\": \"";
        const size_t at = request.find(key);
        return at == std::string::npos ? std::string("?")
                                        : request.substr(at + key.size(), request.find('"', at + key.size()) -
                                                                              at - key.size());
    };
    {
        // The first core, outside PXS mode, is uninitialised and destroyed at the end of this
        // block, before the PXS core is built.
        EngineRoot root;
        writeProduct(root, "localAddresses = loopback\n");
        RecordingApp app;
        VorlixCore& core = app.core();
        core.init();
        core.setUserSettings(UserSettingsParams());
        ASSERT_EQ(core.init(), 0u);
        VorlixCfgParams p = core.getCfgParams();
        p.useH323 = true;
        p.e164 = "5551234";
        p.URL_VAM = vamUrl.c_str();
        // The H.323 handler is made again with the new number.
        ASSERT_EQ(core.setCfgParams(p, true, true, false), 0);
        // The handler is rebuilt asynchronously, so this waits until it reports the new number. On
        // timeout it prints the stored parameters and the handler pointer.
        ASSERT_TRUE(waitFor([&] {
            UniRef<EndpointHandler> h(core.getH323EndpointHandler());
            return h && h->getE164() == "5551234";
        })) << "useH323 " << core.getCfgParams().useH323 << ", e164 " << core.getCfgParams().e164.c_str()
            << ", handler " << UniRef<EndpointHandler>(core.getH323EndpointHandler()).get();
        VAMHandler poller(&core);
        poller.poll();
        ASSERT_FALSE(vam.requests().empty());
        // With H.323 in use and the E.164 number set, the mailbox is that number.
        EXPECT_EQ(mailboxOf(vam.requests().back()), "5551234") << vam.requests().back();
        core.uninit();
    }
    startServer();
    route("/VorlixCarrierServer/provisioning", std::string("res=OK\r\nversionPXS=2.5\r\ntoken=t\r\n") +
                                                   "defSIP_alias=@example.test\r\ndefURL_VAM=" + vamUrl + "\r\n");
    EngineRoot root;
    writeProduct(root, "pxsMode = 1\nlocalAddresses = loopback\npxsServers = *127.0.0.1\npxsPort = " +
                           std::to_string(server->port()) + "\npxsCertificate = " + pki().pem("server") +
                           "\npxsCAFile = " + pki().pem("ca") + "\n");
    RecordingApp app;
    VorlixCore& core = app.core();
    core.init();
    core.setUserSettings(UserSettingsParams());
    core.getCfg()->setPXSCredentials("alice", "pw");
    core.init();
    // The alias from the answer must be stored before the poll reads it.
    ASSERT_EQ(core.getCfgParams().sip_alias, "@example.test");
    VAMHandler poller(&core);
    poller.poll();
    ASSERT_FALSE(vam.requests().empty());
    EXPECT_EQ(mailboxOf(vam.requests().back()), "@example.test") << vam.requests().back();
    core.uninit();
}

// On an installation whose servers the user names, the server given with
// the sign-in is the list the exchange asks, and is kept as "lastUserPXS".
TEST_F(PxsExchange, SignInServerIsTheUserDefinedList) {
    startServer();
    route("/VorlixCarrierServer/provisioning", kOkAnswer);
    EngineRoot root;
    // There is no `pxsServers` entry, so the only list is the server given at sign-in.
    writeProduct(root, "pxsMode = 1\nuserDefinedServers = 1\nlocalAddresses = loopback\npxsPort = " +
                           std::to_string(server->port()) + "\npxsCertificate = " + pki().pem("server") +
                           "\npxsCAFile = " + pki().pem("ca") + "\n");
    RecordingApp app;
    VorlixCore& core = app.core();
    core.init();
    core.setUserSettings(UserSettingsParams());
    // The sign-in server, login and password are set between the two inits, so the second init
    // provisions with them.
    core.setPXSServer(UniStr("127.0.0.1"));
    core.setPXSUsername(UniStr("alice"));
    core.setPXSPassword(UniStr("pw"));
    LoggersCapture logs({"VorlixCfg"});
    const uint64_t result = core.init();
    EXPECT_EQ(result & 0x3000FF8000ULL, 0u) << std::hex << result << logs.all();
    // The list is logged as user-defined and randomly ordered.
    EXPECT_EQ(logs.count("User defined PXS servers (random): \"127.0.0.1\""), 1) << logs.all();
    EXPECT_EQ(core.getCfg()->getCurrentPXSServer(), "127.0.0.1");
    EXPECT_EQ(core.getCfg()->getLastUser(), "127.0.0.1");
    // The main config file is read back from disk; the line holding "lastUserPXS" must contain the
    // sign-in server.
    const std::string cfg = TempDir::read(core.getFile(VorlixCore::FILE_MAIN_CFG).getFullPath().c_str());
    const size_t key = cfg.find("lastUserPXS");
    ASSERT_NE(key, std::string::npos) << cfg;
    EXPECT_NE(cfg.substr(key, cfg.find('\n', key) - key).find("127.0.0.1"), std::string::npos) << cfg;
    core.uninit();
}
