#pragma once

#include "telephony/capabilities/CapabilityVideo.h"

// H.264 (plain, SVC or the UC variant): a profile mask, a level (level_idc:
// 9 is level 1b, 10 level 1 ... 51 level 5.1), custom limits that raise the
// level's macroblock rate, frame size, buffers and bitrate, and the
// packetization mode.
//
// Every limit of an object is looked up at its normalized level, so level
// 1b counts as level 1 and an odd code such as 35 as level 3.2. A
// capability is usable only once its packetization mode is known.
//
// Skip bits: 0x100000 maximum bitrate, 0x200000 profiles, 0x400000 level,
// 0x800000 profile-iop, 0x1000000 to 0x10000000 the five limits (MaxMBPS,
// MaxFS, MaxDPB, MaxCPB, MaxBR), 0x20000000 max static MBPS, bit 33 the
// additional modes, bit 35 the packetization mode.
class CapabilityVideoH264 : public CapabilityVideo {
public:
    static constexpr uint64_t SKIP_MAXBITRATE = 0x100000;
    static constexpr uint64_t SKIP_PROFILE = 0x200000;
    static constexpr uint64_t SKIP_LEVEL = 0x400000;
    static constexpr uint64_t SKIP_PROFILEIOP = 0x800000;
    static constexpr uint64_t SKIP_MAXMBPS = 0x1000000;
    static constexpr uint64_t SKIP_MAXFS = 0x2000000;
    static constexpr uint64_t SKIP_MAXDPB = 0x4000000;
    static constexpr uint64_t SKIP_MAXCPB = 0x8000000;
    static constexpr uint64_t SKIP_MAXBR = 0x10000000;
    static constexpr uint64_t SKIP_MAXSTATICMBPS = 0x20000000;
    static constexpr uint64_t SKIP_ADDITIONALMODES = uint64_t{1} << 33;
    static constexpr uint64_t SKIP_PACKETIZATIONMODE = uint64_t{1} << 35;

    static constexpr int PROFILE_BASELINE = 0x40;
    static constexpr int PROFILE_MAIN = 0x20;
    static constexpr int PROFILE_EXTENDED = 0x10;
    static constexpr int PROFILE_HIGH = 0x8;
    static constexpr int PROFILE_HIGH10 = 0x4;
    static constexpr int PROFILE_HIGH422 = 0x2;
    static constexpr int PROFILE_HIGH444 = 0x1;

    static constexpr int VARIANT_PLAIN = 0;
    static constexpr int VARIANT_SVC = 1;
    static constexpr int VARIANT_UC = 2;

    CapabilityVideoH264();

    CapabilityVideoH264* clone() const override;
    void copyTo(Capability* target) const override;
    void toJSON(JSON_object& out) const override;
    void fromJSON(const JSON_object& in) override;
    int compare(const Capability* other, uint64_t skip) const override;
    bool isUsable(uint64_t skip) const override;
    void intersect(const Capability* other, uint64_t skip) override;
    // "H264_" with the profile letters and the level name ("H264_B1").
    UniStr getShortName() const override;
    // "H264", "H264-SVC" or "X-H264UC" by variant.
    UniStr getSdpEncodingName() const override;
    // The field when 0 or more, else 12 × the custom MaxBR when set, else -1.
    int getMaxBitrate() const override;
    int getMinBitrate() const override { return 160; }
    int getOverheadBitrate(int kind, int bitrate) const override;
    UniStr getParametersString() const override;
    // Every format whose macroblock count fits getMaxFS.
    int32_t getVideoFormats() const override;
    // getMaxMBPS over the format's macroblocks.
    double getMaxFrameRate(int32_t format) const override;

    // -1 not given, 0 single NAL unit, 1 non-interleaved, 2 interleaved.
    virtual int getPacketizationMode() const { return m_packetizationMode; }
    virtual void setPacketizationMode(int mode) { m_packetizationMode = mode; }

    int getPacketizationModeOrZero() const { return m_packetizationMode < 0 ? 0 : m_packetizationMode; }
    int getProfile() const { return m_profile; }
    // With constraints, the constraint flags of Baseline, Main and Extended
    // are ORed into a given profile-iop.
    void setProfile(int mask, bool withConstraints);
    int getLevel() const { return m_level; }
    void setLevel(int level) { m_level = level; }
    int getProfileIOP() const { return m_profileIOP; }
    void setProfileIOP(int iop) { m_profileIOP = iop; }
    int getMaxBitrateField() const { return m_maxBitrate; }
    void setMaxBitrateField(int hundreds) { m_maxBitrate = hundreds; }
    int getCustomMaxMBPS() const { return m_customMaxMBPS; }
    int getCustomMaxFS() const { return m_customMaxFS; }
    int getCustomMaxDPB() const { return m_customMaxDPB; }
    int getCustomMaxCPB() const { return m_customMaxCPB; }
    int getCustomMaxBR() const { return m_customMaxBR; }
    void setCustomMaxMBPS(int v) { m_customMaxMBPS = v; }
    void setCustomMaxFS(int v) { m_customMaxFS = v; }
    void setCustomMaxDPB(int v) { m_customMaxDPB = v; }
    void setCustomMaxCPB(int v) { m_customMaxCPB = v; }
    void setCustomMaxBR(int v) { m_customMaxBR = v; }
    int getMaxStaticMBPS() const { return m_maxStaticMBPS; }
    void setMaxStaticMBPS(int v) { m_maxStaticMBPS = v; }
    int getAdditionalModesSupported() const { return m_additionalModes; }
    void setAdditionalModesSupported(int mask) { m_additionalModes = mask; }
    int getMstMode() const { return m_mstMode; }
    void setMstMode(int index) { m_mstMode = index; }
    int getVariant() const { return m_variant; }
    void setVariant(int variant) { m_variant = variant; }

    // The custom value when 0 or more, else the limit of the level.
    int getMaxMBPS() const;
    int getMaxFS() const;
    int getMaxDPB() const;
    int getMaxBR() const;
    // The custom MaxCPB, else the level's scaled by a custom MaxBR.
    int getMaxCPB() const;

    // Chooses the highest level that the limits reach (frame size in
    // macroblocks, macroblocks per second, bitrate in kbit/s or negative for
    // none) and custom values for what the limits exceed of it.
    void setLevelFromLimits(int maxFS, int maxMBPS, int maxBR);
    // Six lower-case hex digits: profile_idc, profile-iop, level code.
    UniStr getProfileLevelId() const;
    // Ignored unless the text is six hex digits.
    void setProfileLevelId(const char* text);

    // The limits of one of the sixteen level codes (MaxDPB in bytes,
    // MaxCPB in 1000 bits, MaxBR in 1000 bit/s); -1 for other codes.
    static int getLevelMaxMBPS(int level);
    static int getLevelMaxFS(int level);
    static int getLevelMaxDPB(int level);
    static int getLevelMaxCPB(int level);
    static int getLevelMaxBR(int level);
    // The lowest level (never 1b) whose limit reaches the value; 5.1 above
    // the limit of level 5.
    static int getLevelForMaxMBPS(int value);
    static int getLevelForMaxFS(int value);
    static int getLevelForMaxBR(int value);
    // The largest level code (1b excluded) not above code; 9 gives 10,
    // below 9 gives 0.
    static int normalizeLevel(int code);
    // "1b", "1", "1.1" ... "5.1", "?" for other codes.
    static const char* getLevelName(int level);
    // "H264LEV_1B" ... "H264LEV_5_1", "H264LEV_unknown"; and back (0 when
    // unknown).
    static const char* getJSONLevelName(int level);
    static int getLevelOfJSONName(const char* name);
    // "SST", "NI-T", "NI-C", "NI-TC", "I-C", "?" beyond.
    static const char* getMstModeName(int index);

private:
    int32_t m_maxBitrate = -1;
    int32_t m_profile = PROFILE_BASELINE;
    int32_t m_level = 10;
    int32_t m_profileIOP = -1;
    int32_t m_customMaxMBPS = -1;
    int32_t m_customMaxFS = -1;
    int32_t m_customMaxDPB = -1;
    int32_t m_customMaxCPB = -1;
    int32_t m_customMaxBR = -1;
    int32_t m_maxStaticMBPS = -1;
    int32_t m_additionalModes = -1;
    int32_t m_packetizationMode = -1;
    int32_t m_mstMode = 0;
    int32_t m_variant = VARIANT_PLAIN;
};
