#pragma once

#include "telephony/capabilities/CapabilityAudio.h"

// AMR with its maximum audio frames per AL-SDU (1), bit rate code (7, the
// 12.2 kbit/s mode) and four comfort-noise flags. The code is compared,
// narrowed and carried; nothing here maps it to a rate.
//
// Skip bits: 0x100000 frames, 0x200000 bit rate code, 0x400000 GSM-AMR,
// 0x800000 GSM-EFR, 0x1000000 IS-641, 0x2000000 PDC-EFR comfort noise.
class CapabilityAudioAMR : public CapabilityAudio {
public:
    static constexpr uint32_t SKIP_FRAMES = 0x100000;
    static constexpr uint32_t SKIP_BITRATECODE = 0x200000;
    static constexpr uint32_t SKIP_GSMAMR_CN = 0x400000;
    static constexpr uint32_t SKIP_GSMEFR_CN = 0x800000;
    static constexpr uint32_t SKIP_IS641_CN = 0x1000000;
    static constexpr uint32_t SKIP_PDCEFR_CN = 0x2000000;

    CapabilityAudioAMR();

    CapabilityAudioAMR* clone() const override;
    void copyTo(Capability* target) const override;
    void toJSON(JSON_object& out) const override;
    void fromJSON(const JSON_object& in) override;
    int compare(const Capability* other, uint64_t skip) const override;
    // Needs frames above 0 and a bit rate code of 0 or more.
    bool isUsable(uint64_t skip) const override;
    void intersect(const Capability* other, uint64_t skip) override;
    int getOverheadBitrate(int kind, int bitrate) const override;
    int getMaxBitrate() const override { return 122; }
    int getMinBitrate() const override { return 48; }

    virtual int getMaxAudioFrames() const { return m_maxAudioFrames; }
    virtual int getBitRateCode() const { return m_bitRateCode; }
    virtual bool getGsmAmrComfortNoise() const { return m_gsmAmrComfortNoise; }
    virtual bool getGsmEfrComfortNoise() const { return m_gsmEfrComfortNoise; }
    virtual bool getIs641ComfortNoise() const { return m_is641ComfortNoise; }
    virtual bool getPdcEfrComfortNoise() const { return m_pdcEfrComfortNoise; }
    virtual void setMaxAudioFrames(int frames) { m_maxAudioFrames = frames; }
    virtual void setBitRateCode(int code) { m_bitRateCode = code; }
    virtual void setGsmAmrComfortNoise(bool on) { m_gsmAmrComfortNoise = on; }
    virtual void setGsmEfrComfortNoise(bool on) { m_gsmEfrComfortNoise = on; }
    virtual void setIs641ComfortNoise(bool on) { m_is641ComfortNoise = on; }
    virtual void setPdcEfrComfortNoise(bool on) { m_pdcEfrComfortNoise = on; }

private:
    int32_t m_maxAudioFrames = 1;
    int32_t m_bitRateCode = 7;
    bool m_gsmAmrComfortNoise = false;
    bool m_gsmEfrComfortNoise = false;
    bool m_is641ComfortNoise = false;
    bool m_pdcEfrComfortNoise = false;
};
