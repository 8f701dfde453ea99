/*
 * Checks the smaller capability classes: the RFC 2833 user-input events, the H.224 data channel,
 * the H.239 control channel, and the H.223 and H.225.0 multiplex capabilities. For H.223 the tests
 * follow the optional sub-capabilities (multiplex table, annex C, mobile operation transmit,
 * mobile multilink frame) through JSON writing, JSON reading, copyTo and clone. They show which
 * sub-capabilities each path creates, keeps or removes. Every test builds fresh objects, so no
 * state is shared.
 */
#include <gtest/gtest.h>

#include "telephony/capabilities/CapabilityControl.h"
#include "telephony/capabilities/CapabilityData.h"
#include "telephony/capabilities/CapabilityMultiplexH223.h"
#include "telephony/capabilities/CapabilityMultiplexH2250.h"
#include "telephony/capabilities/CapabilityUserInput.h"
#include "telephony/tests/support/CapabilityTestUtil.h"

namespace {

TEST(CapabilityUserInputTest, Rfc2833WaitsForItsClockRate) {
    auto c = make<CapabilityUserInputRFC2833>();
    // With no payload type field set (-1), the capability reports 101.
    EXPECT_EQ(c->getPayloadType(), 101);
    EXPECT_EQ(c->getPayloadTypeField(), -1);
    EXPECT_EQ(str(c->getSdpEncodingName()), "telephone-event");
    EXPECT_EQ(c->getClockRateField(), -1);
    EXPECT_EQ(c->getDefaultClockRate(), 8000);
    EXPECT_EQ(str(c->getSupportedEvents()), "0-16");
    EXPECT_EQ(str(c->toString(0)), "UI_RFC2833@-1H");
    // The clock rate field starts at -1, so the capability is unusable until one is set, even
    // though a default rate of 8000 is known.
    EXPECT_FALSE(c->isUsable(0));
    c->setClockRate(8000);
    EXPECT_TRUE(c->isUsable(0));
    EXPECT_EQ(c->getMediaType(), CAPMEDIA_USERINPUT);
    EXPECT_EQ(str(jsonOf(*c).getStringForKey("type")), "USERINPUT");
}

TEST(CapabilityDataTest, H224RunsAtAFixedRate) {
    auto c = make<CapabilityDataH224>();
    // A data bitrate of 640 is reported as a max bitrate of 64 and written to JSON as 6400 bits
    // per second.
    c->setDataMaxBitrate(640);
    EXPECT_EQ(c->getMaxBitrate(), 64);
    EXPECT_EQ(c->getMinBitrate(), 0);
    EXPECT_EQ(c->getFixedPayloadType(), -1);
    // With no fixed payload type, the shared default for this class is 96.
    EXPECT_EQ(Capability::getDefaultPayloadType(c.get()), 96);
    JSON_object o = jsonOf(*c);
    EXPECT_EQ(o.getIntForKey("f_maxBitRate"), 640);
    EXPECT_EQ(o.getIntForKey("maxBandwidthBps"), 6400);
    EXPECT_EQ(o.getIntForKey("minBandwidthBps"), 0);
    EXPECT_EQ(str(o.getStringForKey("type")), "DATA");
    EXPECT_EQ(str(c->getMediaTypeName()), "application");

    // The bitrate is written but not read back.
    auto read = make<CapabilityDataH224>();
    read->fromJSON(o);
    EXPECT_EQ(read->getDataMaxBitrate(), 0);
}

TEST(CapabilityDataTest, MaximumBitrateRules) {
    auto a = make<CapabilityDataH224>();
    auto b = make<CapabilityDataH224>();
    a->setDataMaxBitrate(640);
    b->setDataMaxBitrate(320);
    // 640 against 320 makes mine the superset; skipping the bitrate check makes them equal.
    EXPECT_EQ(a->compare(b.get(), 0), 1);
    EXPECT_EQ(a->compare(b.get(), CapabilityData::SKIP_MAXBITRATE), 0);
    // Intersect keeps the smaller bitrate.
    a->intersect(b.get(), 0);
    EXPECT_EQ(a->getDataMaxBitrate(), 320);
    a->setClockRate(8000);
    EXPECT_TRUE(a->isUsable(0));
    // A bitrate of -1 makes the channel unusable unless the bitrate check is skipped, even with
    // the clock rate set.
    a->setDataMaxBitrate(-1);
    EXPECT_FALSE(a->isUsable(0));
    EXPECT_TRUE(a->isUsable(CapabilityData::SKIP_MAXBITRATE));
    // The clone keeps the -1 bitrate as it is.
    UniRef<CapabilityDataH224> copy(a->clone());
    EXPECT_EQ(copy->getDataMaxBitrate(), -1);
}

TEST(CapabilityControlTest, H239ControlChannel) {
    auto c = make<CapabilityControlH239>();
    EXPECT_EQ(str(c->toString(0)), "H239P-CONTROL@0H");
    EXPECT_EQ(str(jsonOf(*c).getStringForKey("class")), "CTRL_H239");
    EXPECT_EQ(str(jsonOf(*c).getStringForKey("type")), "CONTROL");
    // The control channel has no media type name and no bitrate in either direction.
    EXPECT_EQ(str(c->getMediaTypeName()), "");
    EXPECT_EQ(c->getMaxBitrate(), 0);
    EXPECT_EQ(c->getMinBitrate(), 0);
}

TEST(CapabilityMultiplexTest, ShortNameAndMediaType) {
    // Both multiplex classes share the unknown short name, unknown JSON type and no fixed payload
    // type.
    for (UniRef<Capability> c : {UniRef<Capability>(new CapabilityMultiplexH223()),
                                 UniRef<Capability>(new CapabilityMultiplexH2250())}) {
        EXPECT_EQ(str(c->getShortName()), "?");
        EXPECT_EQ(str(c->toString(0)), "?@-1H");
        EXPECT_EQ(str(jsonOf(*c).getStringForKey("type")), "UNKNOWN");
        EXPECT_EQ(c->getFixedPayloadType(), -1);
    }
    EXPECT_EQ(str(jsonOf(*make<CapabilityMultiplexH223>()).getStringForKey("class")), "MPX_H223 ");
}

TEST(CapabilityMultiplexTest, SubCapabilitiesInJson) {
    auto c = make<CapabilityMultiplexH223>();
    JSON_object o = jsonOf(*c);
    bool ok = false;
    JSON_object* table = o.getObjectForKey("h223MultiplexTableCapability", &ok);
    // A fresh H.223 capability has a basic multiplex table with every size at 0, and no other
    // sub-capability.
    ASSERT_TRUE(ok);
    EXPECT_EQ(table->toStdString(),
              R"({"maximumNestingDepth":0,"maximumElementListSize":0,"maximumSubElementListSize":0})");
    EXPECT_FALSE(o.hasKey("mobileOperationTransmitCapability"));
    EXPECT_FALSE(o.hasKey("h223AnnexCCapability"));
    EXPECT_FALSE(o.hasKey("mobileMultilinkFrameCapability"));
    EXPECT_TRUE(c->getMultiplexTable()->isBasic());
    EXPECT_FALSE(c->getAnnexC());

    c->setAnnexCPresent(true);
    o = jsonOf(*c);
    JSON_object* annexC = o.getObjectForKey("h223AnnexCCapability", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(keysOf(*annexC),
              (std::vector<std::string>{"enableField_rsCodeCapability", "videoWithAL1M", "videoWithAL2M",
                                        "videoWithAL3M", "audioWithAL1M", "audioWithAL2M", "audioWithAL3M",
                                        "dataWithAL1M", "dataWithAL2M", "dataWithAL3M", "alpduInterleaving",
                                        "maximumAL1MPDUSize", "maximumAL2MSDUSize", "maximumAL3MSDUSize",
                                        "rsCodeCapability"}));
    // Annex C is written with all its flags false and its keys in this fixed order.
    EXPECT_EQ(annexC->toStdString().find("true"), std::string::npos);
    std::vector<std::string> keys = keysOf(o);
    auto at = [&](const char* k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
    // Sub-capability objects come before the plain fields such as enableField_bitRate.
    EXPECT_LT(at("h223MultiplexTableCapability"), at("h223AnnexCCapability"));
    EXPECT_LT(at("h223AnnexCCapability"), at("enableField_bitRate"));

    c->setAnnexCPresent(false);
    // Turning annex C off removes its object from the output again.
    EXPECT_FALSE(jsonOf(*c).hasKey("h223AnnexCCapability"));
}

TEST(CapabilityMultiplexTest, ReadingMakesTheSubCapabilitiesItFinds) {
    auto c = make<CapabilityMultiplexH223>();
    c->setMobileMultilinkFramePresent(true);
    // Each sub-capability key found in the input creates that sub-capability on the object.
    c->fromJSON(parseObject(R"({
        "mobileOperationTransmitCapability": {"modeChangeCapability": true},
        "h223AnnexCCapability": {"enableField_rsCodeCapability": true, "enableField_rsCodeCapability_": false,
                                  "rsCodeCapability": true, "maximumAL2MSDUSize": 512},
        "h223MultiplexTableCapability": {"maximumNestingDepth": 2, "maximumElementListSize": 300},
        "audioWithAL2": false, "maximumAl2SDUSize": 2048, "bitRate": 640, "maximumDelayJitter": 5000})"));
    UniRef<MobileOperationTransmitCapability> mobile = c->getMobileOperationTransmit();
    ASSERT_TRUE(mobile);
    EXPECT_TRUE(mobile->modeChangeCapability);
    // Annex A and B come out true and the double flag false even though the input names only
    // modeChangeCapability.
    EXPECT_TRUE(mobile->h223AnnexA);
    EXPECT_TRUE(mobile->h223AnnexB);
    EXPECT_FALSE(mobile->h223AnnexADoubleFlag);
    UniRef<H223AnnexCCapability> annexC = c->getAnnexC();
    ASSERT_TRUE(annexC);
    EXPECT_FALSE(annexC->getRsCodePresent());  // read from the "_" key
    EXPECT_TRUE(annexC->rsCodeCapability);
    EXPECT_EQ(annexC->maximumAL2MSDUSize, 512);
    EXPECT_TRUE(c->getMobileMultilinkFrame());  // an absent key removes nothing
    // Reading a nesting depth of 2 leaves the table enhanced rather than basic.
    EXPECT_TRUE(c->getMultiplexTable()->isEnhanced());
    EXPECT_EQ(c->getMultiplexTable()->maximumElementListSize, 0);  // beyond 255
    EXPECT_FALSE(c->audioWithAL2);
    EXPECT_EQ(c->maximumAl2SDUSize, 2048);
    EXPECT_EQ(c->bitRate, 640);
    EXPECT_EQ(c->maximumDelayJitter, 10);  // beyond 1023

    // The underscore key alone is enough to set the RS code flag.
    auto rs = make<CapabilityMultiplexH223>();
    rs->fromJSON(parseObject(R"({"h223AnnexCCapability": {"enableField_rsCodeCapability_": true}})"));
    EXPECT_TRUE(rs->getAnnexC()->getRsCodePresent());
}

TEST(CapabilityMultiplexTest, CopiesFollowTheSource) {
    auto source = make<CapabilityMultiplexH223>();
    source->setAnnexCPresent(true);
    source->getAnnexC()->alpduInterleaving = true;
    source->getMultiplexTable()->setBasic(false);
    source->nsrpSupport = false;
    source->setBitRatePresent(true);
    source->setPayloadType(110);
    auto target = make<CapabilityMultiplexH223>();
    target->setMobileOperationTransmitPresent(true);
    // copyTo gives the target its own annex C object with the same contents. It drops the target's
    // mobile operation transmit because the source has none, and copies the table state, flags and
    // payload type field.
    source->copyTo(target.get());
    ASSERT_TRUE(target->getAnnexC());
    EXPECT_NE(target->getAnnexC().get(), source->getAnnexC().get());
    EXPECT_TRUE(target->getAnnexC()->alpduInterleaving);
    EXPECT_FALSE(target->getMobileOperationTransmit());
    EXPECT_TRUE(target->getMultiplexTable()->isEnhanced());
    EXPECT_FALSE(target->nsrpSupport);
    EXPECT_TRUE(target->getBitRatePresent());
    EXPECT_EQ(target->getPayloadTypeField(), 110);
    // A clone writes exactly the same JSON as its source.
    UniRef<CapabilityMultiplexH223> copy(source->clone());
    EXPECT_EQ(jsonText(*copy), jsonText(*source));
}

TEST(CapabilityMultiplexTest, AnAbsentMultiplexTableStaysAbsent) {
    auto c = make<CapabilityMultiplexH223>();
    // With the table turned off, it is neither written nor recreated by reading a table key, and a
    // clone leaves it out too.
    c->setMultiplexTablePresent(false);
    EXPECT_FALSE(c->getMultiplexTable());
    EXPECT_FALSE(jsonOf(*c).hasKey("h223MultiplexTableCapability"));
    c->fromJSON(parseObject(R"({"h223MultiplexTableCapability": {"maximumNestingDepth": 3}})"));
    EXPECT_FALSE(c->getMultiplexTable());
    UniRef<CapabilityMultiplexH223> copy(c->clone());
    EXPECT_EQ(jsonText(*copy).find("h223MultiplexTableCapability"), std::string::npos);
    auto target = make<CapabilityMultiplexH223>();
    // copyTo from a source without a table leaves the target's own table in place.
    c->copyTo(target.get());
    EXPECT_TRUE(target->getMultiplexTable());

    // Turning the table back on gives a fresh basic table.
    c->setMultiplexTablePresent(true);
    EXPECT_TRUE(c->getMultiplexTable()->isBasic());
}

}  // namespace
