/*
 * Classifies the device from its model text by the first matching prefix in kTable and keeps the
 * kind, version and revision in three atomics. Every query goes through kind(), which classifies
 * again whenever the stored kind is still 0. So a model no row names is read at each query, while
 * a matched one sticks until setDeviceModel clears all three values. The capability answers are
 * threshold tests built on isLessOrEqualTo and isEqualOrGreaterTo, which compare kinds only within
 * the tested kind's family. A kind of another family, or 0, fails every test, and each method then
 * falls through to its last answer.
 */
#include "base/platform/hardware/iOSHardwareCapabilities.h"

#include <atomic>
#include <string_view>

#include "base/system/CPUInfo.h"

namespace {

// The search stops at the first prefix that begins the model, so a longer row must come before any
// shorter row it starts with. "iPhone3,3" passes "iPhone3,1" and "iPhone3,2" and stops at
// "iPhone3,". Kinds do not rise with the row order.
constexpr DeviceModelRow kTable[iOSHardwareCapabilities::kModelTableRows] = {
    {"iPod1,", 0x10001},     {"iPod2,", 0x10002},     {"iPod3,", 0x10003},     {"iPod4,", 0x10004},
    {"iPod5,", 0x10005},     {"iPod", 0x10006},       {"iPhone1,1", 0x20001},  {"iPhone1,", 0x20002},
    {"iPhone2,", 0x20003},   {"iPhone3,1", 0x20004},  {"iPhone3,2", 0x20004},  {"iPhone3,", 0x20004},
    {"iPhone4,", 0x20005},   {"iPhone5,1", 0x20006},  {"iPhone5,2", 0x20006},  {"iPhone5,3", 0x20007},
    {"iPhone5,", 0x20007},   {"iPhone6,1", 0x20008},  {"iPhone6,", 0x20008},   {"iPhone7,1", 0x2000A},
    {"iPhone7,", 0x20009},   {"iPhone", 0x2000B},     {"iPad1,", 0x40001},     {"iPad2,1", 0x40002},
    {"iPad2,2", 0x40002},    {"iPad2,3", 0x40002},    {"iPad2,4", 0x40002},    {"iPad3,1", 0x40003},
    {"iPad3,2", 0x40003},    {"iPad3,3", 0x40003},    {"iPad3,4", 0x40004},    {"iPad3,5", 0x40004},
    {"iPad3,", 0x40004},     {"iPad4,1", 0x40005},    {"iPad4,2", 0x40005},    {"iPad4,3", 0x40005},
    {"iPad5,3", 0x40006},    {"iPad5,", 0x40006},     {"iPad2,5", 0x80001},    {"iPad2,6", 0x80001},
    {"iPad2,", 0x80001},     {"iPad4,4", 0x80002},    {"iPad4,5", 0x80002},    {"iPad4,6", 0x80002},
    {"iPad4,7", 0x80003},    {"iPad4,8", 0x80003},    {"iPad4,", 0x80003},     {"iPad", 0x40007},
};

// Written by classification, read without a lock: concurrent first queries
// write the same values.
std::atomic<int32_t> g_kind{0};
std::atomic<int32_t> g_version{0};
std::atomic<int32_t> g_revision{0};

// The decimal digits of t read as one number, other characters skipped; it
// stops growing rather than overflow on an absurdly long model text.
int32_t digitsOf(std::string_view t) {
    // The bound keeps v inside int32: 99999999 * 10 + 9 = 999999999, and further digits are
    // dropped. "x86_64" gives 8664.
    int32_t v = 0;
    for (char c : t)
        if (c >= '0' && c <= '9' && v <= 99999999) v = v * 10 + (c - '0');
    return v;
}

int32_t kind() {
    // A stored kind of 0 triggers classification, so an unmatched model text is read again on each
    // call.
    if (g_kind.load(std::memory_order_relaxed) == 0) iOSHardwareCapabilities::classifyDevice();
    return g_kind.load(std::memory_order_relaxed);
}

bool lessOrEqual(int32_t k) { return iOSHardwareCapabilities::isLessOrEqualTo(k); }
bool greaterOrEqual(int32_t k) { return iOSHardwareCapabilities::isEqualOrGreaterTo(k); }

}  // namespace

std::span<const DeviceModelRow> iOSHardwareCapabilities::modelTable() { return kTable; }

int32_t iOSHardwareCapabilities::parseModelVersion(const UniStrAbstract& model) {
    std::string_view t = model.view();
    size_t comma = t.find(',');
    size_t p = comma == std::string_view::npos ? t.size() : comma;
    // p < 1 only when the comma comes first or the text is empty, so ",5" and "" give 0.
    // "iPhone5,2" reads the digits of "iPhone5" and gives 5.
    return p < 1 ? 0 : digitsOf(t.substr(0, p));
}

int32_t iOSHardwareCapabilities::parseModelRevision(const UniStrAbstract& model) {
    std::string_view t = model.view();
    size_t comma = t.find(',');
    // "iPhone5," has an empty tail and gives 0, as does a text with no comma.
    return comma == std::string_view::npos ? 0 : digitsOf(t.substr(comma + 1));
}

void iOSHardwareCapabilities::classifyDevice() {
    UniStr model = getMachineModel();
    // Version and revision are stored even when no row matches, so "x86_64" keeps version 8664
    // with kind 0.
    g_version.store(parseModelVersion(model), std::memory_order_relaxed);
    g_revision.store(parseModelRevision(model), std::memory_order_relaxed);
    std::string_view t = model.view();
    for (const DeviceModelRow& row : kTable) {
        if (t.starts_with(row.prefix)) {
            // The first match ends the search. Without any match, g_kind keeps its previous value.
            g_kind.store(row.kind, std::memory_order_relaxed);
            return;
        }
    }
}

void iOSHardwareCapabilities::setDeviceModel(const UniStrAbstract& model) {
    setMachineModel(model);
    // Clearing the kind makes the next query classify the new model.
    g_kind.store(0);
    g_version.store(0);
    g_revision.store(0);
}

int32_t iOSHardwareCapabilities::getDeviceKind() { return kind(); }

int32_t iOSHardwareCapabilities::getModelVersion() {
    kind();
    return g_version.load(std::memory_order_relaxed);
}

int32_t iOSHardwareCapabilities::getModelRevision() {
    kind();
    return g_revision.load(std::memory_order_relaxed);
}

bool iOSHardwareCapabilities::isLessOrEqualTo(int32_t k) {
    int32_t kd = kind();
    if (kd == 0) {
        classifyDevice();
        kd = g_kind.load(std::memory_order_relaxed);
    }
    // For kind 0x40003 and IOS_DEVICE_IPHONE_1 (0x20001), kd >= k holds but the family bits
    // 0x40000 and 0x20000 differ, so both tests answer false. kd != 0 keeps an unmatched device
    // out even when k is 0.
    return kd != 0 && kd <= k && (kd & kFamilyMask) == (k & kFamilyMask);
}

bool iOSHardwareCapabilities::isEqualOrGreaterTo(int32_t k) {
    int32_t kd = kind();
    if (kd == 0) {
        classifyDevice();
        kd = g_kind.load(std::memory_order_relaxed);
    }
    return kd != 0 && kd >= k && (kd & kFamilyMask) == (k & kFamilyMask);
}

// An unmatched device, kind 0, fails all three tests and gets 8000.
int32_t iOSHardwareCapabilities::getAudioSampleRate() { return supportsHighAudioSampleRate() ? 44100 : 8000; }

bool iOSHardwareCapabilities::supportsHighAudioSampleRate() {
    // Each test names a different family, so at most one of them can hold for a given kind.
    return greaterOrEqual(IOS_DEVICE_IPHONE_6) || greaterOrEqual(IOS_DEVICE_IPAD_4) ||
           greaterOrEqual(IOS_DEVICE_IPAD_MINI_2);
}

// True for kind 0 and for every other family too, because lessOrEqual fails for them.
bool iOSHardwareCapabilities::isAboveiPhone4() { return !lessOrEqual(IOS_DEVICE_IPHONE_4); }

int32_t iOSHardwareCapabilities::getMaxCaptureFrameRate() {
    // For kind 0x40003, both tests fail across families, so the answer is 30.
    return lessOrEqual(IOS_DEVICE_IPHONE_5) || lessOrEqual(IOS_DEVICE_IPOD_4) ? 15 : 30;
}

double iOSHardwareCapabilities::limitEncoderFrameRate(double rate) {
    return lessOrEqual(IOS_DEVICE_IPHONE_5) || lessOrEqual(IOS_DEVICE_IPOD_4) ? 15.0 : rate;
}

int32_t iOSHardwareCapabilities::getDisplayFrameInterval() {
    // The tests run from the strictest limit down. Kind 0x20004 meets the first test and gets 4;
    // kind 0x20005 meets only the second and gets 2.
    if (lessOrEqual(IOS_DEVICE_IPHONE_4) || lessOrEqual(IOS_DEVICE_IPOD_4)) return 4;
    if (lessOrEqual(IOS_DEVICE_IPHONE_5) || lessOrEqual(IOS_DEVICE_IPAD_2) || lessOrEqual(IOS_DEVICE_IPAD_MINI_1))
        return 2;
    return 1;
}

int32_t iOSHardwareCapabilities::clampCallBitrate(int32_t bitrate) {
    // On kind 0x20004 a request of 2000000 gives 384000, while 256000 stays 256000.
    int32_t ceiling = lessOrEqual(IOS_DEVICE_IPHONE_4) ? 384000 : 1024000;
    return bitrate < ceiling ? bitrate : ceiling;
}

double iOSHardwareCapabilities::getMaxFrameRateH261() { return lessOrEqual(IOS_DEVICE_IPHONE_4) ? 15.0 : 30.0; }
double iOSHardwareCapabilities::getMaxFrameRateH263() { return lessOrEqual(IOS_DEVICE_IPHONE_4) ? 15.0 : 30.0; }
double iOSHardwareCapabilities::getMaxFrameRateH264() { return lessOrEqual(IOS_DEVICE_IPHONE_4) ? 15.0 : 30.0; }

int32_t iOSHardwareCapabilities::getMaxMacroblockRateH261() { return lessOrEqual(IOS_DEVICE_IPHONE_4) ? 5940 : 11880; }

int32_t iOSHardwareCapabilities::getMaxMacroblockRateH263() {
    // Kind 0x40003 fails every test up to the exact mini check and gets 47520.
    if (lessOrEqual(IOS_DEVICE_IPHONE_4)) return 5940;
    if (lessOrEqual(IOS_DEVICE_IPAD_2) || lessOrEqual(IOS_DEVICE_IPHONE_5) || lessOrEqual(IOS_DEVICE_IPOD_5))
        return 23760;
    // Only the first mini kind shares the middle limit; later mini kinds get 47520.
    if (kind() == IOS_DEVICE_IPAD_MINI_1) return 23760;
    return 47520;
}

int32_t iOSHardwareCapabilities::getMaxMacroblockRateH264() {
    if (lessOrEqual(IOS_DEVICE_IPHONE_4)) return 5940;
    // Kind 0x40003 is at most IOS_DEVICE_IPAD_3 and gets 54000 here, although its H.263 limit is
    // the higher one.
    if (lessOrEqual(IOS_DEVICE_IPAD_3) || lessOrEqual(IOS_DEVICE_IPHONE_5) || lessOrEqual(IOS_DEVICE_IPOD_5))
        return 54000;
    if (kind() == IOS_DEVICE_IPAD_MINI_1) return 54000;
    return 108000;
}

// Only the exact kind 0x20004 gets the small size. The earlier kind 0x20003 gets 3600.
int32_t iOSHardwareCapabilities::getMaxFrameSizeH264() { return kind() == IOS_DEVICE_IPHONE_4 ? 396 : 3600; }
