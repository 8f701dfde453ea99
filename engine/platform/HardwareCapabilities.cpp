/*
 * Reads a model text such as "iPhone3,1" into a device kind, a version and a revision, and answers
 * call-control limits from that kind. The kind comes from the first matching prefix. Limits
 * compare kinds only within one family, so an unclassified machine (kind 0) gets the highest tier
 * everywhere.
 */
#include "engine/platform/HardwareCapabilities.h"

#include <string_view>

namespace {

// Bits 16 to 19 select the family: 0x20004 and 0x20005 share 0x20000, while the iPod kind has
// 0x10000.
constexpr int32_t kFamilyMask = 0xF0000;

struct Row {
    const char* prefix;
    int32_t kind;
};
// The first row whose prefix starts the text wins; "iPhone3," keeps its comma so it never matches
// "iPhone30".
constexpr Row kRows[] = {
    {"iPod4,", HardwareCapabilities::KIND_IPOD_4},
    {"iPhone3,", HardwareCapabilities::KIND_IPHONE_4},
    {"iPhone4,", HardwareCapabilities::KIND_IPHONE_4S},
};

// The decimal digits of the text read as one number, others skipped.
int32_t digits(std::string_view t) {
    // Digits stop accumulating once v reaches 100000000, so the result always fits int32.
    int64_t v = 0;
    for (char c : t)
        if (c >= '0' && c <= '9' && v < 100000000) v = v * 10 + (c - '0');
    return static_cast<int32_t>(v);
}

}  // namespace

HardwareCapabilities::HardwareCapabilities(const UniStrAbstract& model) : m_model(model) {
    const std::string_view t = m_model.view();
    const size_t comma = t.find(',');
    const size_t p = comma == std::string_view::npos ? t.size() : comma;
    // "iPhone3,1" gives version 3 and revision 1; a text starting with a comma has no version
    // digits and gives 0.
    m_version = p < 1 ? 0 : digits(t.substr(0, p));
    m_revision = comma == std::string_view::npos ? 0 : digits(t.substr(comma + 1));
    for (const Row& r : kRows)
        if (t.starts_with(r.prefix)) {
            m_kind = r.kind;
            break;
        }
}

bool HardwareCapabilities::isLessOrEqualTo(int32_t k) const {
    // Compared with KIND_IPHONE_4S, an iPhone 4 kind (0x20004) is true; an iPod kind is false
    // because the families differ; kind 0 is always false.
    return m_kind != 0 && (m_kind & kFamilyMask) == (k & kFamilyMask) && m_kind <= k;
}

// None of the older kinds this class knows has the high audio rate.
bool HardwareCapabilities::supportsHighAudioSampleRate() const { return m_kind == 0; }

double HardwareCapabilities::getMaxFrameRate() const { return isLessOrEqualTo(KIND_IPHONE_4) ? 15.0 : 30.0; }

int32_t HardwareCapabilities::getMaxMacroblockRateH261() const { return isLessOrEqualTo(KIND_IPHONE_4) ? 5940 : 11880; }

int32_t HardwareCapabilities::getMaxMacroblockRateH263() const {
    if (isLessOrEqualTo(KIND_IPHONE_4)) return 5940;
    // The 4S tier also takes every iPod kind up to 0x10004; an unclassified machine falls through
    // to 47520.
    if (isLessOrEqualTo(KIND_IPHONE_4S) || isLessOrEqualTo(KIND_IPOD_4)) return 23760;
    return 47520;
}

int32_t HardwareCapabilities::getMaxMacroblockRateH264() const {
    if (isLessOrEqualTo(KIND_IPHONE_4)) return 5940;
    if (isLessOrEqualTo(KIND_IPHONE_4S) || isLessOrEqualTo(KIND_IPOD_4)) return 54000;
    return 108000;
}

// Only the exact iPhone 4 kind gets the small size, unlike the other limits, which also cover
// lower kinds of the family.
int32_t HardwareCapabilities::getMaxFrameSizeH264() const { return m_kind == KIND_IPHONE_4 ? 396 : 3600; }
