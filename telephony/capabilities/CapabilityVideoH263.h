#pragma once

#include <vector>

#include "telephony/capabilities/CapabilityVideo.h"

// H.263 at level 1 (H.263), 2 (H.263+) or 3 (H.263++): a minimum picture
// interval per standard format (units of 1001/30000 s; 0: not supported), up
// to 16 custom picture formats with their own picture clocks, the annexes
// and options of H.245's H263VideoCapability, and a maximum bitrate.
//
// The annex options count only from level 2 on: compare and intersect look
// at them only above level 1, and dropping to level 1 clears them.
//
// Skip bits: 0x100000 maximum bitrate, 0x200000 level, 0x400000 SQCIF to
// 0x4000000 CIF16 (a standard format takes part in compare and isUsable only
// when its bit is set, so with skip 0 only custom formats count), then one
// bit per option (Option's skipBit).
class CapabilityVideoH263 : public CapabilityVideo {
public:
    static constexpr uint64_t SKIP_MAXBITRATE = 0x100000;
    static constexpr uint64_t SKIP_LEVEL = 0x200000;
    static constexpr uint64_t SKIP_SQCIF = 0x400000;
    static constexpr uint64_t SKIP_QCIF = 0x800000;
    static constexpr uint64_t SKIP_CIF = 0x1000000;
    static constexpr uint64_t SKIP_CIF4 = 0x2000000;
    static constexpr uint64_t SKIP_CIF16 = 0x4000000;

    static constexpr int kMaxCustomFormats = 16;
    static constexpr int kMaxCustomPCFs = 16;
    static constexpr int kMaxPixelAspectCodes = 14;
    static constexpr int kMaxExtendedPARs = 256;

    // The boolean options in the order of H.245 (and of the JSON form).
    enum Option {
        UNRESTRICTED_VECTOR,
        ARITHMETIC_CODING,
        ADVANCED_PREDICTION,
        PB_FRAMES,
        TEMPORAL_SPATIAL_TRADEOFF,
        ERROR_COMPENSATION,
        ADVANCED_INTRA_CODING,  // first of the level-2 options
        DEBLOCKING_FILTER,
        IMPROVED_PB_FRAMES,
        UNLIMITED_MOTION_VECTORS,
        FULL_PICTURE_FREEZE,
        PARTIAL_PICTURE_FREEZE_AND_RELEASE,
        RESIZING_PART_PIC_FREEZE_AND_RELEASE,
        FULL_PICTURE_SNAPSHOT,
        PARTIAL_PICTURE_SNAPSHOT,
        VIDEO_SEGMENT_TAGGING,
        PROGRESSIVE_REFINEMENT,
        DYNAMIC_PICTURE_RESIZING_BY_FOUR,
        DYNAMIC_PICTURE_RESIZING_SIXTEENTH_PEL,
        DYNAMIC_WARPING_HALF_PEL,
        DYNAMIC_WARPING_SIXTEENTH_PEL,
        INDEPENDENT_SEGMENT_DECODING,
        SLICES_IN_ORDER_NONRECT,
        SLICES_IN_ORDER_RECT,
        SLICES_NO_ORDER_NONRECT,
        SLICES_NO_ORDER_RECT,
        ALTERNATE_INTER_VLC,
        MODIFIED_QUANTIZATION,
        REDUCED_RESOLUTION_UPDATE,
        SEPARATE_VIDEO_BACK_CHANNEL,
        VIDEO_BAD_MBS,
        OPTION_COUNT
    };

    // A custom picture clock: 1800000 / (divisor × conversion code) pictures
    // per second, every customMPI-th of them.
    struct CustomPCF {
        int32_t clockConversionCode = 1001;
        int32_t clockDivisor = 60;
        int32_t customMPI = 1;

        // Pictures per second; 0.0 when a factor of the formula is 0 or less.
        double getFrameRate() const;
        bool operator==(const CustomPCF&) const = default;
        void toJSON(JSON_object& out) const;
        void fromJSON(const JSON_object& in);
    };

    // A custom picture format: a size range with its own interval and
    // clocks. The vectors hold the entries in use (at most kMaxCustomPCFs,
    // kMaxPixelAspectCodes and kMaxExtendedPARs).
    struct CustomPictureFormat {
        int32_t maxWidth = -1;
        int32_t maxHeight = -1;
        int32_t minWidth = -1;
        int32_t minHeight = -1;
        int32_t standardMPI = 1;
        std::vector<CustomPCF> customPCFs;
        bool anyPixelAspectRatio = true;
        std::vector<int32_t> pixelAspectCodes;
        std::vector<int32_t> extendedPARs;

        bool inUse() const { return maxWidth > 0; }
        // True when the format's size lies within the ranges (bounds included).
        bool covers(int32_t format) const;
        // The highest of the standard interval's rate and the clocks' rates.
        double getMaxFrameRate() const;
        bool equals(const CustomPictureFormat& other) const;
        // A copy of the clock entry; outside the count {1001, 0, 1}.
        CustomPCF getCustomPCF(int index) const;
        void toJSON(JSON_object& out) const;
        // Counts beyond the arrays' sizes are cut to them.
        void fromJSON(const JSON_object& in);
    };

    CapabilityVideoH263();

    CapabilityVideoH263* clone() const override;
    void copyTo(Capability* target) const override;
    void toJSON(JSON_object& out) const override;
    void fromJSON(const JSON_object& in) override;
    int compare(const Capability* other, uint64_t skip) const override;
    bool isUsable(uint64_t skip) const override;
    void intersect(const Capability* other, uint64_t skip) override;
    int getMaxBitrate() const override { return m_maxBitrate; }
    int getMinBitrate() const override { return 160; }
    // 34 below level 2, else -1.
    int getFixedPayloadType() const override { return m_level < 2 ? 34 : -1; }
    // "H263", "H263+" or "H263++".
    UniStr getShortName() const override;
    // "H263-2000" above level 2; "H263-1998" at level 2 or when the payload
    // type is not 34; else "H263".
    UniStr getSdpEncodingName() const override;
    // Letters are read without regard to case until the first character
    // that is not a letter. Switching one on raises the level: a letter after
    // H needs level 2, one after T level 3.
    void setAnnexes(const char* letters, bool on) override;
    // "DEFGIJKLMPQRST" filtered to what is on.
    UniStr getAnnexes() const override;
    int getOverheadBitrate(int kind, int bitrate) const override;
    // " Annex=DF Formats=qcif;cif; ".
    UniStr getParametersString() const override;
    int32_t getVideoFormats() const override;
    double getMaxFrameRate(int32_t format) const override;

    int getLevel() const { return m_level; }
    // Dropping to level 2 or 1 clears what the lower level cannot carry
    // (at level 1 every option from annex I on and the custom formats).
    void setLevel(int level);
    int getMaxBitrateField() const { return m_maxBitrate; }
    void setMaxBitrateField(int hundreds) { m_maxBitrate = hundreds; }
    int getSqcifMPI() const { return m_mpi[0]; }
    int getQcifMPI() const { return m_mpi[1]; }
    int getCifMPI() const { return m_mpi[2]; }
    int getCif4MPI() const { return m_mpi[3]; }
    int getCif16MPI() const { return m_mpi[4]; }
    void setSqcifMPI(int mpi) { m_mpi[0] = mpi; }
    void setQcifMPI(int mpi) { m_mpi[1] = mpi; }
    void setCifMPI(int mpi) { m_mpi[2] = mpi; }
    void setCif4MPI(int mpi) { m_mpi[3] = mpi; }
    void setCif16MPI(int mpi) { m_mpi[4] = mpi; }
    // The MPI of a standard format (0 for other bits), lowered by a covering
    // custom format with a shorter interval.
    int getMPIForFormat(int32_t format) const;
    // Stores mpi for the standard formats of mask; every other sized format
    // becomes a custom format of exactly its size (at most 16).
    void setVideoFormats(int32_t mask, int mpi);
    // All five MPIs and the custom formats to 0.
    void clearVideoFormats();
    bool getOption(Option option) const { return m_options[option]; }
    void setOption(Option option, bool on) { m_options[option] = on; }
    int32_t getHrdB() const { return m_hrdB; }
    void setHrdB(int32_t value) { m_hrdB = value; }
    int32_t getBppMaxKb() const { return m_bppMaxKb; }
    void setBppMaxKb(int32_t value) { m_bppMaxKb = value; }

    // False when 16 are in use or the entry is not in use.
    bool addCustomPictureFormat(const CustomPictureFormat& entry);
    void resetCustomPictureFormats() { m_customFormats.clear(); }
    int getCustomPictureFormatCount() const { return static_cast<int>(m_customFormats.size()); }
    // A copy, or the defaults outside the count.
    CustomPictureFormat getCustomPictureFormat(int index) const;

private:
    int32_t standardFormatsForSkip(uint64_t skip) const;

    int32_t m_maxBitrate = -1;
    int32_t m_level = 1;
    int32_t m_mpi[5] = {0, 0, 0, 0, 0};  // SQCIF, QCIF, CIF, CIF4, CIF16
    int32_t m_hrdB = 0;
    int32_t m_bppMaxKb = 0;
    bool m_options[OPTION_COUNT] = {};
    std::vector<CustomPictureFormat> m_customFormats;
};
