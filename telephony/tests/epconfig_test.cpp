/*
 * Checks three things about TlcEpConfig: the values a default-built config holds, how its text
 * fields cut assigned strings at a per-field length, and that copying a config gives an
 * independent value.
 */
#include <gtest/gtest.h>

#include <string>

#include "telephony/call/TlcEpConfig.h"

// Each default is pinned to a literal, so changing a default in TlcEpConfig means changing the
// matching expectation here. Every entry of the local address array must be zero.
TEST(TlcEpConfig, Defaults) {
    TlcEpConfig c;
    EXPECT_EQ(c.maxBitrateTx, 384000);
    EXPECT_EQ(c.maxBitrateRx, 384000);
    EXPECT_EQ(c.maxCalls, 1);
    EXPECT_EQ(c.rtpPortMin, 4000);
    EXPECT_EQ(c.rtpPortMax, 65535);
    EXPECT_EQ(c.rtpReaderControlAddress, 0x7F000001u);
    EXPECT_EQ(c.securityFlags, 0x7E3);
    EXPECT_EQ(c.registrationMargin, 5);
    EXPECT_EQ(c.tcpKeepAliveTime, 220000);
    EXPECT_EQ(c.rtpWaitVideo, 200);
    EXPECT_EQ(c.rtpWaitAudio, 20);
    EXPECT_EQ(c.rtpQueueTime, 200);
    EXPECT_EQ(c.callControlPortMin, 4000);
    EXPECT_EQ(c.callControlPortMax, 65535);
    EXPECT_TRUE(c.registrarEnabled && c.configured && c.useUDP && c.useTCP && c.useTLS);
    EXPECT_TRUE(c.nackEnabled && c.sdpInInvite);
    EXPECT_TRUE(c.tcpServerSocket && c.udpServerSocket && c.tlsServerSocket);
    EXPECT_FALSE(c.outboundProxyEnabled || c.forceRouting || c.rportEnabled || c.mediaAddressCheck);
    EXPECT_FALSE(c.registrarUseTls || c.outboundProxyUseTls || c.pxsMode || c.registrarRealmWithAddress);
    EXPECT_EQ(c.registrarPort, 0);
    EXPECT_EQ(c.sipPort, 0);
    EXPECT_EQ(c.bindAddress, 0u);
    EXPECT_EQ(c.natAddress, 0u);
    EXPECT_EQ(c.diffServ, 0);
    for (uint32_t a : c.localIpAddresses) EXPECT_EQ(a, 0u);
    EXPECT_TRUE(c.registrarHost.empty() && c.authPassword.empty() && c.productVersion.empty());
    EXPECT_EQ(c.clientCertificate, nullptr);
    EXPECT_EQ(c.clientKey, nullptr);
}

// registrarHost keeps at most 255 characters: 255 stay whole and 300 are cut to the first 255.
// addressList1 keeps 1023 of 2000. A null char pointer leaves the text empty.
TEST(TlcEpConfig, TextsAreCutAtTheirLimit) {
    TlcEpConfig c;
    c.registrarHost = std::string(255, 'r');
    EXPECT_EQ(c.registrarHost.length(), 255u);
    c.registrarHost = std::string(300, 'x');
    EXPECT_EQ(c.registrarHost.str(), std::string(255, 'x'));
    c.addressList1 = std::string(2000, 'a');
    EXPECT_EQ(c.addressList1.length(), 1023u);
    c.localAddress = static_cast<const char*>(nullptr);
    EXPECT_TRUE(c.localAddress.empty());
}

TEST(TlcEpConfig, CopiedAsAValue) {
    TlcEpConfig a;
    a.registrarHost = "reg.example.test";
    a.localIpAddresses[0] = 0x7F000001;
    a.maxBitrateTx = 1000;
    // After the copy, changing the text and the array entry in a leaves b untouched, and assigning
    // into c carries the text over as well.
    TlcEpConfig b(a);
    a.registrarHost = "other";
    a.localIpAddresses[0] = 0;
    EXPECT_EQ(b.registrarHost, "reg.example.test");
    EXPECT_EQ(b.localIpAddresses[0], 0x7F000001u);
    EXPECT_EQ(b.maxBitrateTx, 1000);
    TlcEpConfig c;
    c = b;
    EXPECT_EQ(c.registrarHost, "reg.example.test");
}
