#pragma once

#include "telephony/capabilities/CapabilityVideo.h"

// H.261 with QCIF and CIF minimum picture intervals (units of 1/29.97 s; 0:
// format not supported), a maximum bitrate and two option flags.
//
// Skip bits: 0x100000 maximum bitrate, 0x800000 trade-off, 0x1000000 still
// image. The format bits 0x200000 (QCIF) and 0x400000 (CIF) work the other
// way round in compare and isUsable: a format takes part only when its bit
// is set, so with skip 0 no H.261 capability is usable.
class CapabilityVideoH261 : public CapabilityVideo {
public:
    static constexpr uint32_t SKIP_MAXBITRATE = 0x100000;
    static constexpr uint32_t SKIP_QCIF = 0x200000;
    static constexpr uint32_t SKIP_CIF = 0x400000;
    static constexpr uint32_t SKIP_TRADEOFF = 0x800000;
    static constexpr uint32_t SKIP_STILLIMAGE = 0x1000000;
    // Largest minimum picture interval H.261 signals.
    static constexpr int kMaxMPI = 4;

    CapabilityVideoH261();

    CapabilityVideoH261* clone() const override;
    void copyTo(Capability* target) const override;
    void toJSON(JSON_object& out) const override;
    void fromJSON(const JSON_object& in) override;
    int compare(const Capability* other, uint64_t skip) const override;
    bool isUsable(uint64_t skip) const override;
    void intersect(const Capability* other, uint64_t skip) override;
    // The maximum bitrate field as it is (-1: not given).
    int getMaxBitrate() const override { return m_maxBitrate; }
    int getMinBitrate() const override { return 160; }
    int getFixedPayloadType() const override { return 31; }
    // "D" with still image transmission.
    UniStr getAnnexes() const override;
    int getOverheadBitrate(int kind, int bitrate) const override;
    // QCIF when its MPI is above 0, plus CIF when its MPI is.
    int32_t getVideoFormats() const override;
    // 29.97 / MPI of a supported format, else 0.0.
    double getMaxFrameRate(int32_t format) const override;

    virtual int getQcifMPI() const { return m_qcifMPI; }
    virtual int getCifMPI() const { return m_cifMPI; }
    virtual bool getTemporalSpatialTradeOff() const { return m_tradeOff; }
    virtual int getMaxBitrateField() const { return m_maxBitrate; }
    virtual bool getStillImageTransmission() const { return m_stillImage; }
    virtual void setQcifMPI(int mpi) { m_qcifMPI = mpi; }
    virtual void setCifMPI(int mpi) { m_cifMPI = mpi; }
    virtual void setTemporalSpatialTradeOff(bool on) { m_tradeOff = on; }
    virtual void setMaxBitrateField(int hundreds) { m_maxBitrate = hundreds; }
    virtual void setStillImageTransmission(bool on) { m_stillImage = on; }
    // The MPI of QCIF or CIF; 0 for other or unsupported formats.
    virtual int getMPI(int32_t format) const;

private:
    // The supported formats that take part in compare and isUsable.
    int32_t formatsForSkip(uint64_t skip) const;

    int32_t m_maxBitrate = -1;
    int32_t m_qcifMPI = 0;
    int32_t m_cifMPI = 0;
    bool m_tradeOff = false;
    bool m_stillImage = false;
};
