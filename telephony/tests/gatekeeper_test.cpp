/*
 * Drives TlcGatekeeper in its registrar role through the test endpoint and remote classes of
 * TestProtocol. The gatekeeper is handed to the endpoint in initialize before any remote is made,
 * and remotes are added to it explicitly. Timers of registrations and of requests then post
 * commands, which the test pulls with takeCommand. Alias lookups decide how the endpoint rewrites
 * a destination.
 */
#include <gtest/gtest.h>

#include <memory>

#include "base/threads/UniTimer.h"
#include "base/tests/support/LogCapture.h"
#include "telephony/call/TlcGatekeeper.h"
#include "telephony/tests/support/TestProtocol.h"

using namespace tlctest;


// The registrar role hears of an expired registration and of a request
// that timed out through its own queue.
TEST(TlcGatekeeper, TimersPostToTheRegistrarQueue) {
    TlcGatekeeper gk;
    TestEndpoint ep;
    ASSERT_EQ(ep.initialize(0, testConfig(1), &gk), 0);
    UniRef<TestRemote> client(new TestRemote(&ep));
    EXPECT_EQ(client->getGatekeeper(), &gk);
    gk.addRemoteEndpoint(client.get());

    // The client's expiry arrives as an unregistration request that names the client, with the
    // expired reason in the first integer slot.
    client->startTimer(1);
    TlcMethodContextPtr expired = gk.takeCommand(10000);
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->id, TlcGatekeeper_remoteEndpointUnregistrationRequest);
    EXPECT_EQ(expired->object.get(), static_cast<ReferencedObject*>(client.get()));
    EXPECT_EQ(expired->ints[0], TlcRegClient::UNREGISTRATION_REASON_EXPIRED);

    UniRef<TestRequest> request(new TestRequest(client.get()));
    // The request timer is restarted with period 10. Before setGatekeeper its expiry posts
    // nothing; once the gatekeeper is set, the same timer posts a timeout that names the request.
    request->getTimer()->stop();
    request->getTimer()->setPeriod(10);
    request->getTimer()->start();
    EXPECT_FALSE(gk.takeCommand(100));  // no registrar took it yet: nothing is told
    request->setGatekeeper(&gk);
    request->getTimer()->start();
    TlcMethodContextPtr timeout = gk.takeCommand(10000);
    ASSERT_TRUE(timeout);
    EXPECT_EQ(timeout->id, TlcGatekeeper_registrationRequestTimeout);
    EXPECT_EQ(timeout->object.get(), static_cast<ReferencedObject*>(request.get()));

    // A stopped registrar role takes nothing more.
    gk.stop();
    // After stop, a newly created remote endpoint posts no command, yet removal still works and
    // leaves the list empty.
    gk.remoteEndpointCreated("x");
    EXPECT_FALSE(gk.takeCommand(0));
    gk.removeRemoteEndpoint(client.get());
    EXPECT_TRUE(gk.getRemoteEndpoints()->items.empty());
    ep.uninitialize();
}

TEST(TlcGatekeeper, DestinationsOfRegisteredEndpoints) {
    LoggersCapture logs({"libbranteltlc.TlcEndpoint"});
    TlcGatekeeper gk;
    TestEndpoint ep;
    TestEndpoint otherEp;
    ASSERT_EQ(ep.initialize(0, testConfig(1), &gk), 0);
    UniRef<TestRemote> bob(new TestRemote(&ep));
    UniRef<TestRemote> twc(new TestRemote(&otherEp, true));
    gk.addRemoteEndpoint(twc.get());
    gk.addRemoteEndpoint(bob.get());

    // Lookups limited to ep find bob with or without a ;x-deviceId parameter. Without a limit, twc
    // is found because it was added before bob.
    EXPECT_EQ(gk.findRemoteEndpointByAlias("bob", &ep).get(), bob.get());
    EXPECT_EQ(gk.findRemoteEndpointByAlias("bob;x-deviceId=c1", &ep).get(), bob.get());
    EXPECT_EQ(gk.findRemoteEndpointByAlias("bob", nullptr).get(), twc.get());  // the first of any endpoint
    EXPECT_FALSE(gk.findRemoteEndpointByAlias("alice", nullptr));
    EXPECT_EQ(gk.findRemoteEndpoints(&ep)->items.size(), 1u);
    EXPECT_EQ(gk.getRemoteEndpoints()->items.size(), 2u);

    // A registered endpoint that authenticates is reached at its binding.
    EXPECT_EQ(ep.normalizeDestination("bob"), "sip:bob@127.0.0.1:5070");
    EXPECT_EQ(logs.count("GK destination [bob] resolves to [sip:bob@127.0.0.1:5070] (remote endpoint "), 1);
    EXPECT_EQ(logs.count(" details: TlcRegClient["), 1);
    // carol has no registration and comes back as given.
    EXPECT_EQ(ep.normalizeDestination("carol"), "carol");
    EXPECT_EQ(otherEp.normalizeDestination("bob"), "bob");  // no registrar role there
    ep.uninitialize();
}
