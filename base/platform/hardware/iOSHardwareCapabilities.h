#pragma once

#include <cstdint>
#include <span>

#include "base/strings/UniStr.h"

// Device kinds: the family in bits 16 to 19 (iPod 1, iPhone 2, iPad 4,
// iPad mini 8), the generation in the low bits. Kinds compare only within
// a family; 0 is no kind (a model no table row names) and in no family.
enum EiOSDeviceKinds : int32_t {
    IOS_DEVICE_UNKNOWN = 0,
    IOS_DEVICE_IPOD_1 = 0x10001,
    IOS_DEVICE_IPOD_2 = 0x10002,
    IOS_DEVICE_IPOD_3 = 0x10003,
    IOS_DEVICE_IPOD_4 = 0x10004,
    IOS_DEVICE_IPOD_5 = 0x10005,
    IOS_DEVICE_IPOD_6 = 0x10006,
    IOS_DEVICE_IPHONE_1 = 0x20001,
    IOS_DEVICE_IPHONE_2 = 0x20002,
    IOS_DEVICE_IPHONE_3 = 0x20003,
    IOS_DEVICE_IPHONE_4 = 0x20004,
    IOS_DEVICE_IPHONE_5 = 0x20005,
    IOS_DEVICE_IPHONE_6 = 0x20006,
    IOS_DEVICE_IPHONE_7 = 0x20007,
    IOS_DEVICE_IPHONE_8 = 0x20008,
    IOS_DEVICE_IPHONE_9 = 0x20009,
    IOS_DEVICE_IPHONE_10 = 0x2000A,
    IOS_DEVICE_IPHONE_11 = 0x2000B,
    IOS_DEVICE_IPAD_1 = 0x40001,
    IOS_DEVICE_IPAD_2 = 0x40002,
    IOS_DEVICE_IPAD_3 = 0x40003,
    IOS_DEVICE_IPAD_4 = 0x40004,
    IOS_DEVICE_IPAD_5 = 0x40005,
    IOS_DEVICE_IPAD_6 = 0x40006,
    IOS_DEVICE_IPAD_7 = 0x40007,
    IOS_DEVICE_IPAD_MINI_1 = 0x80001,
    IOS_DEVICE_IPAD_MINI_2 = 0x80002,
    IOS_DEVICE_IPAD_MINI_3 = 0x80003,
};

// One row of the model table: a model text beginning with the prefix is
// of that kind.
struct DeviceModelRow {
    const char* prefix;
    int32_t kind;
};

// Classifies the device from its hardware model text (getMachineModel) and
// answers the limits the engine scales itself to: audio rate, camera and
// display frame rates, encoder and call bit-rate ceilings, the per-codec
// capability limits. Static operations over process-wide values.
//
// The model is classified at the first query, and again at every query for
// as long as no row matched (a model text that names no device, such as a
// Linux machine's "x86_64", stays kind 0: every comparison is false, so it
// is treated as newer than every limited device, but without the high
// audio rate).
class iOSHardwareCapabilities {
public:
    static constexpr int32_t kFamilyMask = 0xF0000;
    static constexpr int kModelTableRows = 48;

    // The table in search order: the first row whose prefix begins the
    // model (case-sensitive) gives the kind. Specific rows come before the
    // catch-alls of their family.
    static std::span<const DeviceModelRow> modelTable();

    // Reads the model text, stores its version and revision, and the kind
    // of the first matching row (the kind stays as it was when none match).
    static void classifyDevice();
    // The decimal digits before the first comma (0 when the comma is the
    // first character), and after it (0 without a comma), each read as one
    // number with the other characters skipped.
    static int32_t parseModelVersion(const UniStrAbstract& model);
    static int32_t parseModelRevision(const UniStrAbstract& model);

    // The device the engine stands for: makes getMachineModel answer model
    // (an empty text gives the machine's own back) and forgets the previous
    // classification, so that every query follows the new model.
    static void setDeviceModel(const UniStrAbstract& model);

    static int32_t getDeviceKind();
    static int32_t getModelVersion();
    static int32_t getModelRevision();

    // kind <= k, resp. kind >= k, within k's family.
    static bool isLessOrEqualTo(int32_t k);
    static bool isEqualOrGreaterTo(int32_t k);

    static int32_t getAudioSampleRate();  // Hz
    static bool supportsHighAudioSampleRate();
    static bool isAboveiPhone4();
    static int32_t getMaxCaptureFrameRate();  // frames per second
    static double limitEncoderFrameRate(double rate);
    static int32_t getDisplayFrameInterval();  // display refreshes per frame
    static int32_t clampCallBitrate(int32_t bitrate);
    static double getMaxFrameRateH261();
    static double getMaxFrameRateH263();
    static double getMaxFrameRateH264();
    static int32_t getMaxMacroblockRateH261();
    static int32_t getMaxMacroblockRateH263();
    static int32_t getMaxMacroblockRateH264();
    static int32_t getMaxFrameSizeH264();  // macroblocks
};
