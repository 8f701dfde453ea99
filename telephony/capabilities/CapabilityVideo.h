#pragma once

#include <cstdint>

#include "telephony/capabilities/Capability.h"

// Picture formats, one bit each. The bits are not ordered by area
// throughout (NTSC has the higher bit but fewer macroblocks than CIF4): a
// "larger" format always means the higher bit.
enum CapabilityVideoFormat : int32_t {
    VIDEOFORMAT_NONE = 0,
    VIDEOFORMAT_SQCIF = 0x1,
    VIDEOFORMAT_QCIF = 0x2,
    VIDEOFORMAT_CGA = 0x4,
    VIDEOFORMAT_QVGA = 0x8,
    VIDEOFORMAT_CIF = 0x10,
    VIDEOFORMAT_VGA = 0x20,
    VIDEOFORMAT_CIF4 = 0x40,
    VIDEOFORMAT_NTSC = 0x80,
    VIDEOFORMAT_PAL = 0x100,
    VIDEOFORMAT_SVGA = 0x200,
    VIDEOFORMAT_QHD = 0x400,
    VIDEOFORMAT_XGA = 0x800,
    VIDEOFORMAT_HD720 = 0x1000,
    VIDEOFORMAT_WXGA768 = 0x2000,
    VIDEOFORMAT_WXGA800 = 0x4000,
    VIDEOFORMAT_SXGA = 0x8000,
    VIDEOFORMAT_CIF16 = 0x10000,
    VIDEOFORMAT_HD1080 = 0x20000,
    VIDEOFORMAT_HD1440 = 0x40000,
    VIDEOFORMAT_4KUHD = 0x80000,
};

// Base of every video capability: the picture-format vocabulary, the format
// chosen for a stream and the stream's H.239 role. The H.239 role mask is -1
// for main video (no role); otherwise bit 1 marks presentation, bit 2 live.
//
// Skip bit of compare and intersect: 0x10000 for the role mask.
class CapabilityVideo : public Capability {
public:
    static constexpr uint32_t SKIP_H239ROLES = 0x10000;

    static constexpr int ROLE_NONE = -1;
    static constexpr int ROLE_PRESENTATION = 0x1;
    static constexpr int ROLE_LIVE = 0x2;

    static constexpr int32_t kAllVideoFormats = 0xFFFFF;

    explicit CapabilityVideo(int32_t capClass);

    CapabilityVideo* clone() const override;
    void copyTo(Capability* target) const override;
    void toJSON(JSON_object& out) const override;
    void fromJSON(const JSON_object& in) override;
    int compare(const Capability* other, uint64_t skip) const override;
    void intersect(const Capability* other, uint64_t skip) override;

    // Stores the format when it is supported; false (nothing changed) else.
    virtual bool setChosenVideoFormat(int32_t format);
    // The chosen format; without one, the only supported format, else 0.
    virtual int32_t getChosenVideoFormat() const;
    virtual int32_t getLargestVideoFormat() const;
    // The mask of supported formats (none at this level).
    virtual int32_t getVideoFormats() const;
    // Names of the supported formats, lowest bit first, blank-separated.
    virtual UniStr getVideoFormatNames() const;
    virtual int countVideoFormats() const;
    // True when format shares a bit with the supported formats.
    virtual bool supportsVideoFormat(int32_t format) const;
    virtual bool isLargestVideoFormatAtLeast(int32_t format) const;
    // Frames per second at that format; 0.0 when not supported.
    virtual double getMaxFrameRate(int32_t format) const;
    virtual void setH239Roles(int mask) { m_h239Roles = mask; }
    virtual int getH239Roles() const { return m_h239Roles; }

    // Format table: name ("?" for anything but one known bit), pixel size
    // and macroblock count (0 for unknown values).
    static const char* getVideoFormatName(int32_t format);
    static int getVideoFormatWidth(int32_t format);
    static int getVideoFormatHeight(int32_t format);
    static int getVideoFormatMacroblocks(int32_t format);
    // Names of the set bits from 0x1 up, blank-separated ("?" for bits above
    // the table).
    static UniStr getVideoFormatNamesOfMask(int32_t mask);
    // The highest set format bit, 0 when none.
    static int32_t getHighestVideoFormat(int32_t mask);
    // True for exactly one bit of the format table.
    static bool isVideoFormat(int32_t format);

    // One role name, ignoring case: 0 for "main" and the empty text, 1 for
    // "presentation" and "slides", 2 for "alt", -1 for anything else.
    static int getRoleFromName(const char* name);
    // A list of role names cut at blanks and commas, as the SDP content
    // attribute gives it: the OR of the known roles (0 when there is none, as
    // for the empty text), or -1 as soon as "main" appears.
    static int parseRoles(const char* text);

protected:
    // IP, UDP and RTP overhead of a video stream: 5 % of the bitrate
    // (maxBitrate, in units of 100 bit/s, when bitrate is -1) plus 2000
    // bit/s; -1 for other kinds or when no bitrate is known.
    static int videoOverheadBitrate(int kind, int bitrate, int maxBitrate);

private:
    int32_t m_chosenVideoFormat = VIDEOFORMAT_NONE;
    int32_t m_h239Roles = ROLE_NONE;
};
