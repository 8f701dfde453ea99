/*
 * Checks the pending-state records that a call and a medium negotiate: TlcNegotiableCallState with
 * callHold, bitrateIn and the presentation token, and TlcNegotiableMediumState with direction,
 * input cap set and output capability. merge copies only fields the other record sets, toString
 * lists only set fields, and clear unsets them. Direction names, initial channel statistics and
 * the strong crypto suites are checked here too.
 */
#include <gtest/gtest.h>

#include "telephony/capabilities/CapSet.h"
#include "telephony/capabilities/CapabilityAudioG711.h"
#include "telephony/capabilities/CapabilityAudioG722.h"
#include "telephony/call/TlcMedium.h"
#include "telephony/call/TlcNegotiableState.h"

TEST(TlcNegotiableCallState, MergeAndText) {
    TlcNegotiableCallState pending;
    // A default record has nothing set and prints nothing.
    EXPECT_EQ(pending.toString(), "");

    TlcNegotiableCallState a(384000, -1, -1);
    pending.merge(a);
    EXPECT_EQ(pending.toString(), "bitrateIn: 384000");

    // Any negative bitrate is unset; callHold and the token merge alone.
    TlcNegotiableCallState b(-5, 1, -1);
    pending.merge(b);
    EXPECT_EQ(pending.bitrateIn, 384000);
    EXPECT_EQ(pending.toString(), "callHold: 1, bitrateIn: 384000");

    TlcNegotiableCallState c(-1, -1, 0);
    c.presentationTokenArg = 7;
    // presentationTokenArg is not printed; it comes along when the token is merged.
    EXPECT_EQ(c.toString(), "presentationToken: 0");
    pending.merge(c);
    EXPECT_EQ(pending.presentationTokenArg, 7);
    EXPECT_EQ(pending.toString(), "callHold: 1, bitrateIn: 384000, presentationToken: 0");

    TlcNegotiableCallState copy(pending);
    // clear unsets the printed fields but leaves presentationTokenArg at 7, and the earlier copy
    // keeps its own callHold.
    pending.clear();
    EXPECT_EQ(pending.toString(), "");
    EXPECT_EQ(pending.presentationTokenArg, 7);
    EXPECT_EQ(copy.callHold, 1);
}

TEST(TlcNegotiableMediumState, CopiesMergeAndText) {
    UniRef<CapSet> set(new CapSet());
    set->add(UniRef<Capability>(new CapabilityAudioG711A()).get());
    UniRef<Capability> g722(new CapabilityAudioG722());

    TlcNegotiableMediumState empty;
    EXPECT_EQ(empty.toString(false), "");
    EXPECT_FALSE(empty.isMediumDirSet());

    TlcNegotiableMediumState s(set.get(), TLC_MEDIUM_DIR_RX, g722.get());
    // Private copies, not the caller's objects.
    EXPECT_NE(s.getCapSetIn().get(), set.get());
    EXPECT_NE(s.getCapabilityOut().get(), g722.get());
    EXPECT_EQ(s.getCapabilityOut()->getClass(), g722->getClass());
    EXPECT_EQ(s.toString(false), std::string("mediumDir: RX, capSetIn: ") + set->toString(false, 0).c_str() +
                                     ", capabilityOut: " + g722->toString(0).c_str());

    // A partial proposal replaces only what it sets.
    TlcNegotiableMediumState partial;
    partial.setMediumDir(TLC_MEDIUM_DIR_INACTIVE);
    UniRef<Capability> before = s.getCapabilityOut();
    // Only the direction changes; the output capability object and the input set stay.
    s.merge(partial);
    EXPECT_EQ(s.getMediumDir(), TLC_MEDIUM_DIR_INACTIVE);
    EXPECT_EQ(s.getCapabilityOut().get(), before.get());
    EXPECT_TRUE(s.getCapSetIn());

    partial.setCapabilityOut(UniRef<Capability>(new CapabilityAudioG711U()).get());
    s.merge(partial);
    EXPECT_EQ(s.getCapabilityOut()->getClass(), CAPCLASS_G711U);
    // The merged capability is copied again, not shared with the proposal.
    EXPECT_NE(s.getCapabilityOut().get(), partial.getCapabilityOut().get());

    TlcNegotiableMediumState copy(s);
    EXPECT_EQ(copy.toString(false), s.toString(false));
    // Copy construction copies the input cap set into a new object too.
    EXPECT_NE(copy.getCapSetIn().get(), s.getCapSetIn().get());

    s.setCapabilityOut(nullptr);
    EXPECT_FALSE(s.getCapabilityOut());
    s.clear();
    EXPECT_EQ(s.toString(true), "");
    // Self-assignment keeps the cap set.
    copy = copy;
    EXPECT_TRUE(copy.getCapSetIn());
}

TEST(TlcMedium, DirectionNames) {
    EXPECT_STREQ(TlcMedium::getDirectionName(0), "DISABLED");
    EXPECT_STREQ(TlcMedium::getDirectionName(3), "RX&TX");
    EXPECT_STREQ(TlcMedium::getDirectionName(16), "INACTIVE");
    EXPECT_STREQ(TlcMedium::getDirectionName(0x80000000u), "UNKNOWN");
    EXPECT_STREQ(TlcMedium::getDirectionName(4), "?");
}

TEST(TlcMediumChannelStats, InitialValues) {
    TlcMediumChannelStats st;
    // Fifteen slots; indexes 5, 6, 7 and 10 start at -1, the rest at 0.
    const int32_t want[15] = {0, 0, 0, 0, 0, -1, -1, -1, 0, 0, -1, 0, 0, 0, 0};
    for (int i = 0; i < 15; ++i) EXPECT_EQ(st.values[i], want[i]) << i;
    EXPECT_EQ(st.getBitrate(), 0);
}

TEST(CryptoSuite, OnlyTheStrongSuites) {
    // Of all 32 single bits only 32, 64, 512 and 1024 are strong; zero and combinations are not,
    // even of two strong suites.
    for (int bit = 0; bit < 32; ++bit) {
        uint32_t suite = 1u << bit;
        bool strong = suite == 32 || suite == 64 || suite == 512 || suite == 1024;
        EXPECT_EQ(isStrongCryptoSuite(suite), strong) << suite;
    }
    EXPECT_FALSE(isStrongCryptoSuite(0));
    EXPECT_FALSE(isStrongCryptoSuite(512 + 1));
    EXPECT_FALSE(isStrongCryptoSuite(32 | 64));
}
