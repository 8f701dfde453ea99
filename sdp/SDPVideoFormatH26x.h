#pragma once

#include <cstdint>
#include <vector>

#include "base/strings/UniStr.h"
#include "telephony/capabilities/CapabilityVideoH263.h"

class Capability;
class SDPFieldA_fmtp;

// Picture-size indexes of the MPI table.
enum H26xPictureSize : int { H26X_SQCIF = 0, H26X_QCIF = 1, H26X_CIF = 2, H26X_CIF4 = 3, H26X_CIF16 = 4 };

// The fmtp parameters of H.261 and H.263 video (picture sizes with their
// MPI, option letters, CUSTOM sizes, MaxBR) as a plain value, translated to
// and from the telephony capabilities. Made on the stack for one
// translation. Malformed numbers read as 0, which counts as "size not
// supported"; only an option letter with a long value fails a parse.
class SDPVideoFormatH26x {
public:
    static constexpr int kSizeCount = 5;
    static constexpr int kMaxCustomFormats = 8;
    static constexpr int kLetterCount = 26;

    SDPVideoFormatH26x();
    virtual ~SDPVideoFormatH26x();

    // parseText of the line's value.
    virtual bool parse(const SDPFieldA_fmtp* fmtp);
    // Payload type, bitrate, MPIs, custom formats and option letters of an
    // H.261 or H.263 capability. Always true.
    virtual bool fillFromCapability(const Capability* cap);
    // The sizes of a video-format mask at one MPI; false for classes other
    // than H.261 and H.263.
    virtual bool fillFromFormats(int32_t capClass, int32_t formatMask, int mpi);
    // "<format> <params>"; false only when an option letter carries a value
    // longer than one character (the rest is still read).
    virtual bool parseText(const UniStrAbstract& text);
    virtual void applyToCapability(Capability* cap) const;
    virtual void writeTo(SDPFieldA_fmtp* fmtp) const;
    virtual UniStr getFormat() const { return m_format; }
    virtual void setFormat(const UniStrAbstract& format) { m_format = format; }
    virtual void setFormat(const char* format) { m_format = format ? format : ""; }

    // The parameter text writeTo stores ("CUSTOM=…;CIF=1;QCIF=2;F=1").
    UniStr getParamsText() const;
    // "SQCIF" … "CIF16"; "?" for other indexes.
    static const char* getPictureSizeName(int index);

    int getMaxBitrate() const { return m_maxBitrate; }
    int getMPI(int size) const { return size >= 0 && size < kSizeCount ? m_mpi[size] : 0; }
    bool getOption(char letter) const;
    int getCustomFormatCount() const { return static_cast<int>(m_custom.size()); }
    const CapabilityVideoH263::CustomPictureFormat& getCustomFormat(int i) const { return m_custom.at(i); }

private:
    void addCustom(int width, int height, int mpi);

    UniStr m_format;
    int32_t m_maxBitrate = -1;  // units of 100 bit/s
    int32_t m_mpi[kSizeCount] = {};
    uint8_t m_letters[kLetterCount] = {};
    std::vector<CapabilityVideoH263::CustomPictureFormat> m_custom;
};
