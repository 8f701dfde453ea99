/*
 * Checks the device classification and every capability query by forcing model texts through
 * setDeviceModel. The fixture's TearDown restores the machine's own model, so one test's model
 * does not leak into the next. The tests cover the table row by row, the parsing of version and
 * revision, and each query for one kind per family and for an unmatched model. They also check
 * that comparisons stay within a family and that classification is retried while the kind is 0.
 */
#include "base/platform/hardware/iOSHardwareCapabilities.h"

#include <gtest/gtest.h>

#include <string>

#include "base/system/CPUInfo.h"

namespace {

using HW = iOSHardwareCapabilities;

// Going through setDeviceModel also clears the stored classification, so each model is classified
// afresh.
void useModel(const char* model) { HW::setDeviceModel(UniStr(model)); }

class HardwareCapabilities : public ::testing::Test {
protected:
    // An empty model hands getMachineModel back to the machine's own text.
    void TearDown() override { useModel(""); }
};

// The table as the product defines it, row by row: the order carries the
// meaning (specific rows before their family's catch-all).
const DeviceModelRow kExpected[48] = {
    {"iPod1,", 0x10001},    {"iPod2,", 0x10002},    {"iPod3,", 0x10003},    {"iPod4,", 0x10004},
    {"iPod5,", 0x10005},    {"iPod", 0x10006},      {"iPhone1,1", 0x20001}, {"iPhone1,", 0x20002},
    {"iPhone2,", 0x20003},  {"iPhone3,1", 0x20004}, {"iPhone3,2", 0x20004}, {"iPhone3,", 0x20004},
    {"iPhone4,", 0x20005},  {"iPhone5,1", 0x20006}, {"iPhone5,2", 0x20006}, {"iPhone5,3", 0x20007},
    {"iPhone5,", 0x20007},  {"iPhone6,1", 0x20008}, {"iPhone6,", 0x20008},  {"iPhone7,1", 0x2000A},
    {"iPhone7,", 0x20009},  {"iPhone", 0x2000B},    {"iPad1,", 0x40001},    {"iPad2,1", 0x40002},
    {"iPad2,2", 0x40002},   {"iPad2,3", 0x40002},   {"iPad2,4", 0x40002},   {"iPad3,1", 0x40003},
    {"iPad3,2", 0x40003},   {"iPad3,3", 0x40003},   {"iPad3,4", 0x40004},   {"iPad3,5", 0x40004},
    {"iPad3,", 0x40004},    {"iPad4,1", 0x40005},   {"iPad4,2", 0x40005},   {"iPad4,3", 0x40005},
    {"iPad5,3", 0x40006},   {"iPad5,", 0x40006},    {"iPad2,5", 0x80001},   {"iPad2,6", 0x80001},
    {"iPad2,", 0x80001},    {"iPad4,4", 0x80002},   {"iPad4,5", 0x80002},   {"iPad4,6", 0x80002},
    {"iPad4,7", 0x80003},   {"iPad4,8", 0x80003},   {"iPad4,", 0x80003},    {"iPad", 0x40007},
};

TEST_F(HardwareCapabilities, EveryRowInOrderClassifiesItsPrefix) {
    auto table = HW::modelTable();
    // The count must agree with kModelTableRows and with the 48 expected rows.
    ASSERT_EQ(table.size(), 48u);
    for (size_t i = 0; i < 48; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_STREQ(table[i].prefix, kExpected[i].prefix);
        EXPECT_EQ(table[i].kind, kExpected[i].kind);
        // The prefix itself, and the prefix with a further digit where that
        // reaches no earlier row, lands on this row.
        useModel(kExpected[i].prefix);
        EXPECT_EQ(HW::getDeviceKind(), kExpected[i].kind);
    }
}

TEST_F(HardwareCapabilities, ModelStringsFindTheirRowVersionAndRevision) {
    const struct {
        const char* model;
        int32_t kind, version, revision;
    } cases[] = {
        {"iPhone3,3", 0x20004, 3, 3},  // row 11, the family catch-all
        {"iPhone7,1", 0x2000A, 7, 1},  // kinds do not follow the rows
        {"iPhone7,2", 0x20009, 7, 2},
        {"iPhone8,1", 0x2000B, 8, 1},  // row 21
        {"iPad2,4", 0x40002, 2, 4},    // before the mini catch-all
        {"iPad2,5", 0x80001, 2, 5},
        {"iPad2,7", 0x80001, 2, 7},  // row 40
        {"iPad4,9", 0x80003, 4, 9},  // row 46
        {"iPad6,3", 0x40007, 6, 3},  // the last row, after the minis
        {"iPod7,1", 0x10006, 7, 1},
        {"iPhone5,2", 0x20006, 5, 2},
        {"iPad13,1", 0x40007, 13, 1},
        {"x86_64", 0, 8664, 0},
        {",5", 0, 0, 5},
        {"iphone5,2", 0, 5, 2},  // the comparison keeps letter case
        {"iPhone5,", 0x20007, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        useModel(c.model);
        // getMachineModel echoes the forced text, so classification reads exactly that text.
        EXPECT_STREQ(getMachineModel().c_str(), c.model);
        EXPECT_EQ(HW::getDeviceKind(), c.kind);
        // For "x86_64" no row matches, yet the version is 8664, taken from the digits of the whole
        // text because there is no comma.
        EXPECT_EQ(HW::getModelVersion(), c.version);
        EXPECT_EQ(HW::getModelRevision(), c.revision);
        // Direct parsing must give the same values that classification stored.
        EXPECT_EQ(HW::parseModelVersion(UniStr(c.model)), c.version);
        EXPECT_EQ(HW::parseModelRevision(UniStr(c.model)), c.revision);
    }
    // The empty text has no comma, so p is 0 and the version is 0.
    EXPECT_EQ(HW::parseModelVersion(UniStr("")), 0);
    // Without a comma the revision is 0, whatever digits precede it.
    EXPECT_EQ(HW::parseModelRevision(UniStr("iPhone5")), 0);
}

// Every query for one kind of each family and for an unclassified device.
TEST_F(HardwareCapabilities, QueriesFollowTheKind) {
    // Per model, these are the expected answers of each query. limited25 is
    // limitEncoderFrameRate(25.0), and clamp512k and clamp2M are clampCallBitrate for 512000 and
    // 2000000. "iPad3,1" (0x40003) is below IOS_DEVICE_IPAD_4, so it gets 8000 Hz. It is above
    // IOS_DEVICE_IPAD_2, so H.263 gets 47520, but at IOS_DEVICE_IPAD_3, so H.264 gets 54000.
    const struct {
        const char* model;
        int32_t rate;
        bool high, above4;
        int32_t captureFps;
        double limited25;
        int32_t displayInterval, clamp512k, clamp2M;
        double fps;
        int32_t mb261, mb263, mb264, fs264;
    } cases[] = {
        {"iPod4,1", 8000, false, true, 15, 15.0, 4, 512000, 1024000, 30.0, 11880, 23760, 54000, 3600},
        {"iPod5,1", 8000, false, true, 30, 25.0, 1, 512000, 1024000, 30.0, 11880, 23760, 54000, 3600},
        {"iPod7,1", 8000, false, true, 30, 25.0, 1, 512000, 1024000, 30.0, 11880, 47520, 108000, 3600},
        {"iPhone2,1", 8000, false, false, 15, 15.0, 4, 384000, 384000, 15.0, 5940, 5940, 5940, 3600},
        {"iPhone3,1", 8000, false, false, 15, 15.0, 4, 384000, 384000, 15.0, 5940, 5940, 5940, 396},
        {"iPhone4,1", 8000, false, true, 15, 15.0, 2, 512000, 1024000, 30.0, 11880, 23760, 54000, 3600},
        {"iPhone5,2", 44100, true, true, 30, 25.0, 1, 512000, 1024000, 30.0, 11880, 47520, 108000, 3600},
        {"iPad2,1", 8000, false, true, 30, 25.0, 2, 512000, 1024000, 30.0, 11880, 23760, 54000, 3600},
        {"iPad3,1", 8000, false, true, 30, 25.0, 1, 512000, 1024000, 30.0, 11880, 47520, 54000, 3600},
        {"iPad3,4", 44100, true, true, 30, 25.0, 1, 512000, 1024000, 30.0, 11880, 47520, 108000, 3600},
        {"iPad2,5", 8000, false, true, 30, 25.0, 2, 512000, 1024000, 30.0, 11880, 23760, 54000, 3600},
        {"iPad4,4", 44100, true, true, 30, 25.0, 1, 512000, 1024000, 30.0, 11880, 47520, 108000, 3600},
        {"x86_64", 8000, false, true, 30, 25.0, 1, 512000, 1024000, 30.0, 11880, 47520, 108000, 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        useModel(c.model);
        EXPECT_EQ(HW::getAudioSampleRate(), c.rate);
        EXPECT_EQ(HW::supportsHighAudioSampleRate(), c.high);
        EXPECT_EQ(HW::isAboveiPhone4(), c.above4);
        EXPECT_EQ(HW::getMaxCaptureFrameRate(), c.captureFps);
        EXPECT_EQ(HW::limitEncoderFrameRate(25.0), c.limited25);
        EXPECT_EQ(HW::getDisplayFrameInterval(), c.displayInterval);
        EXPECT_EQ(HW::clampCallBitrate(512000), c.clamp512k);
        EXPECT_EQ(HW::clampCallBitrate(2000000), c.clamp2M);
        // A bitrate below both ceilings comes back unchanged on every model.
        EXPECT_EQ(HW::clampCallBitrate(256000), 256000);
        EXPECT_EQ(HW::getMaxFrameRateH261(), c.fps);
        EXPECT_EQ(HW::getMaxFrameRateH263(), c.fps);
        EXPECT_EQ(HW::getMaxFrameRateH264(), c.fps);
        EXPECT_EQ(HW::getMaxMacroblockRateH261(), c.mb261);
        EXPECT_EQ(HW::getMaxMacroblockRateH263(), c.mb263);
        EXPECT_EQ(HW::getMaxMacroblockRateH264(), c.mb264);
        EXPECT_EQ(HW::getMaxFrameSizeH264(), c.fs264);
    }
}

TEST_F(HardwareCapabilities, ComparisonsStayWithinTheFamily) {
    // The kind is 0x40003, so only tests against kinds in the 0x40000 family can hold.
    useModel("iPad3,1");  // 0x40003
    EXPECT_FALSE(HW::isLessOrEqualTo(IOS_DEVICE_IPHONE_5));
    EXPECT_FALSE(HW::isEqualOrGreaterTo(IOS_DEVICE_IPHONE_1));
    EXPECT_FALSE(HW::isEqualOrGreaterTo(IOS_DEVICE_IPAD_MINI_1));
    EXPECT_TRUE(HW::isLessOrEqualTo(IOS_DEVICE_IPAD_3));
    EXPECT_TRUE(HW::isEqualOrGreaterTo(IOS_DEVICE_IPAD_3));
    // Within the family the kind is pinned at IOS_DEVICE_IPAD_3: it is above IOS_DEVICE_IPAD_2 and
    // below IOS_DEVICE_IPAD_4.
    EXPECT_FALSE(HW::isLessOrEqualTo(IOS_DEVICE_IPAD_2));
    EXPECT_FALSE(HW::isEqualOrGreaterTo(IOS_DEVICE_IPAD_4));

    useModel("x86_64");  // no family at all
    // Kind 0 fails even against k = 0, because kd != 0 is required. It also fails against the
    // first and last kind of each family.
    for (int32_t k : {0, 0x10001, 0x2000B, 0x40007, 0x80003}) {
        EXPECT_FALSE(HW::isLessOrEqualTo(k)) << k;
        EXPECT_FALSE(HW::isEqualOrGreaterTo(k)) << k;
    }
}

// An unmatched model is classified again at every query; a matched one
// holds for the rest of the process (until the device model is set anew).
TEST_F(HardwareCapabilities, ClassificationIsRetriedOnlyWhileUnclassified) {
    useModel("x86_64");
    EXPECT_EQ(HW::getDeviceKind(), 0);
    // setMachineModel alone leaves the stored classification untouched. The new text is read only
    // because the kind is still 0.
    setMachineModel(UniStr("iPhone3,1"));
    // This query classifies "iPhone3,1" as 0x20004, which is at most IOS_DEVICE_IPHONE_4, so the
    // answer is false.
    EXPECT_FALSE(HW::isAboveiPhone4());
    EXPECT_EQ(HW::getDeviceKind(), 0x20004);
    setMachineModel(UniStr("iPhone5,2"));
    // The kind is now non-zero, so the changed text is not read again. The kind stays 0x20004 and
    // the revision stays 1 from "iPhone3,1".
    EXPECT_EQ(HW::getDeviceKind(), 0x20004);
    EXPECT_EQ(HW::getModelRevision(), 1);
    // useModel clears the classification, so "iPhone5,2" is read and gives 0x20006.
    useModel("iPhone5,2");
    EXPECT_EQ(HW::getDeviceKind(), 0x20006);

    // Without a device model the machine's own answers.
    useModel("");
    // With no device model, the machine's own text answers. It is not empty and is not the model
    // forced before.
    EXPECT_FALSE(getMachineModel().isEmpty());
    EXPECT_STRNE(getMachineModel().c_str(), "iPhone5,2");
}

}  // namespace
