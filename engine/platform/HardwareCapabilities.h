#pragma once

#include <cstdint>

#include "base/UniStr.h"

// The class of machine the engine runs on, from its model text, and the
// limits call control derives from it. Device kinds keep the phone's codes
// (family in bits 16 to 19, generation in the low bits) so that the kinds
// older devices had can still be chosen; a model text that names none of
// them (any Linux machine) is a current device, above the iPhone 4 kind.
class HardwareCapabilities {
public:
    static constexpr int32_t KIND_IPOD_4 = 0x10004;
    static constexpr int32_t KIND_IPHONE_4 = 0x20004;
    static constexpr int32_t KIND_IPHONE_4S = 0x20005;

    // Classifies the model text: "iPhone3,..." is the iPhone 4 kind,
    // "iPhone4,..." the 4S kind, "iPod4,..." the fourth iPod; anything else
    // is unclassified (kind 0).
    explicit HardwareCapabilities(const UniStrAbstract& model);

    const UniStr& getModel() const noexcept { return m_model; }
    int32_t getKind() const noexcept { return m_kind; }
    // The digits before the first comma and after it ("iPhone5,2": 5 and 2).
    int32_t getModelVersion() const noexcept { return m_version; }
    int32_t getModelRevision() const noexcept { return m_revision; }

    // At or below kind k of the same family; false when unclassified.
    bool isLessOrEqualTo(int32_t k) const;
    bool isAboveiPhone4() const { return !isLessOrEqualTo(KIND_IPHONE_4); }
    // G.722.1 Annex C needs the high audio sample rate.
    bool supportsHighAudioSampleRate() const;
    double getMaxFrameRate() const;  // H.261, H.263 and H.264
    int32_t getMaxMacroblockRateH261() const;
    int32_t getMaxMacroblockRateH263() const;
    int32_t getMaxMacroblockRateH264() const;
    int32_t getMaxFrameSizeH264() const;

private:
    UniStr m_model;
    int32_t m_kind = 0;
    int32_t m_version = 0;
    int32_t m_revision = 0;
};
