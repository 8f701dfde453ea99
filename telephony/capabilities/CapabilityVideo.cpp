/*
 * Holds the picture-format table and the behaviour shared by every video capability: the chosen
 * format, the H.239 role mask and their JSON, compare and intersect steps. Format helpers index
 * kFormats by bit position, so the table order must follow the enum's bit order. Subclasses supply
 * getVideoFormats and getMaxFrameRate, and the base versions here return nothing. Every overridden
 * step of copyTo, toJSON, fromJSON, compare and intersect runs the Capability step as well.
 * compare returns -2 (not comparable) as soon as the base does.
 */
#include "telephony/capabilities/CapabilityVideo.h"

#include <bit>
#include <cctype>
#include <string>
#include <strings.h>

#include "base/json/JSON.h"
#include "telephony/capabilities/CapabilityRules.h"

namespace {

struct FormatInfo {
    int32_t bit;
    const char* name;
    int width;
    int height;
};

// Entry i must describe the format whose bit is 1 << i; formatInfo relies on that position alone
// and never reads the bit field.
constexpr FormatInfo kFormats[] = {
    {VIDEOFORMAT_SQCIF, "SQCIF", 128, 96},      {VIDEOFORMAT_QCIF, "QCIF", 176, 144},
    {VIDEOFORMAT_CGA, "CGA", 320, 200},         {VIDEOFORMAT_QVGA, "QVGA", 320, 240},
    {VIDEOFORMAT_CIF, "CIF", 352, 288},         {VIDEOFORMAT_VGA, "VGA", 640, 480},
    {VIDEOFORMAT_CIF4, "CIF4", 704, 576},       {VIDEOFORMAT_NTSC, "NTSC", 720, 480},
    {VIDEOFORMAT_PAL, "PAL", 768, 576},         {VIDEOFORMAT_SVGA, "SVGA", 800, 600},
    {VIDEOFORMAT_QHD, "QHD", 960, 540},         {VIDEOFORMAT_XGA, "XGA", 1024, 768},
    {VIDEOFORMAT_HD720, "HD-720", 1280, 720},   {VIDEOFORMAT_WXGA768, "WXGA-768", 1280, 768},
    {VIDEOFORMAT_WXGA800, "WXGA-800", 1280, 800}, {VIDEOFORMAT_SXGA, "SXGA", 1280, 1024},
    {VIDEOFORMAT_CIF16, "CIF16", 1408, 1152},   {VIDEOFORMAT_HD1080, "HD-1080", 1920, 1080},
    {VIDEOFORMAT_HD1440, "HD-1440", 2560, 1440}, {VIDEOFORMAT_4KUHD, "4K-UHD", 3840, 2160},
};

const FormatInfo* formatInfo(int32_t format) {
    if (!CapabilityVideo::isVideoFormat(format)) return nullptr;
    // Example: CIF is 0x10, countr_zero gives 4, and kFormats[4] is CIF. isVideoFormat has already
    // limited the value to one bit inside the table, so the index stays within bounds.
    return &kFormats[std::countr_zero(static_cast<uint32_t>(format))];
}

}  // namespace

CapabilityVideo::CapabilityVideo(int32_t capClass) : Capability(capClass) { setMediaType(CAPMEDIA_VIDEO); }

CapabilityVideo* CapabilityVideo::clone() const { return cloneInto(*this, new CapabilityVideo(getClass())); }

void CapabilityVideo::copyTo(Capability* target) const {
    // A target that is not a CapabilityVideo gets only the Capability fields, because the cast
    // fails and only the base copy runs.
    if (auto* t = dynamic_cast<CapabilityVideo*>(target)) {
        t->m_chosenVideoFormat = m_chosenVideoFormat;
        t->m_h239Roles = m_h239Roles;
    }
    Capability::copyTo(target);
}

void CapabilityVideo::toJSON(JSON_object& out) const {
    Capability::toJSON(out);
    // The name comes from getChosenVideoFormat, so an unset choice with a single supported format
    // is written under that format's name; 0 is written as "?".
    out.set("chosenVideoFormat", getVideoFormatName(getChosenVideoFormat()));
    out.set("h239Roles", m_h239Roles);
}

void CapabilityVideo::fromJSON(const JSON_object& in) {
    Capability::fromJSON(in);
    // Read as a format bit (the name that toJSON writes is not read); only
    // one known bit or none selects anything.
    int32_t chosen = 0;
    if (capjson::readInt(in, "chosenVideoFormat", chosen) && (chosen == 0 || isVideoFormat(chosen)))
        m_chosenVideoFormat = chosen;
    // The allowed range runs from ROLE_NONE (-1) to 3, so main video and any mix of the two role
    // bits load, and other values leave the field unchanged.
    capjson::readInt(in, "h239Roles", m_h239Roles, ROLE_NONE, ROLE_PRESENTATION | ROLE_LIVE);
}

int CapabilityVideo::compare(const Capability* other, uint64_t skip) const {
    CompareMarks m;
    if (!m.take(Capability::compare(other, skip))) return -2;
    const auto* o = dynamic_cast<const CapabilityVideo*>(other);
    if (!o) return -2;
    // Equal masks add no mark, and SKIP_H239ROLES leaves roles out of the comparison.
    if (!(skip & SKIP_H239ROLES) && m_h239Roles != o->m_h239Roles) {
        // Main video and a role stream are different streams.
        if (m_h239Roles == ROLE_NONE || o->m_h239Roles == ROLE_NONE) return -2;
        // Example: 1 against 3 gives (1 & 3) == 1, so this side is marked above. 1 against 2 is
        // disjoint and marks nothing.
        m.subsetIsMore(static_cast<uint32_t>(m_h239Roles), static_cast<uint32_t>(o->m_h239Roles));
    }
    return m.result();
}

void CapabilityVideo::intersect(const Capability* other, uint64_t skip) {
    Capability::intersect(other, skip);
    const auto* o = dynamic_cast<const CapabilityVideo*>(other);
    if (!o || (skip & SKIP_H239ROLES)) return;
    // Example: 3 narrowed by 1 leaves 1. Disjoint role masks such as 1 and 2 leave 0, which is not
    // ROLE_NONE.
    if (m_h239Roles == ROLE_NONE || o->m_h239Roles == ROLE_NONE) m_h239Roles = ROLE_NONE;
    else m_h239Roles &= o->m_h239Roles;
}

bool CapabilityVideo::setChosenVideoFormat(int32_t format) {
    // supportsVideoFormat only needs a shared bit, so a mask of several formats is stored whole
    // when any one of them is supported.
    if (!supportsVideoFormat(format)) return false;
    m_chosenVideoFormat = format;
    return true;
}

int32_t CapabilityVideo::getChosenVideoFormat() const {
    if (m_chosenVideoFormat != 0) return m_chosenVideoFormat;
    int32_t formats = getVideoFormats();
    // Example: with QCIF | CIF (0x12) supported, popcount is 2 and the result is 0.
    return std::popcount(static_cast<uint32_t>(formats)) == 1 ? formats : 0;
}

int32_t CapabilityVideo::getLargestVideoFormat() const { return getHighestVideoFormat(getVideoFormats()); }

int32_t CapabilityVideo::getVideoFormats() const { return 0; }

UniStr CapabilityVideo::getVideoFormatNames() const { return getVideoFormatNamesOfMask(getVideoFormats()); }

int CapabilityVideo::countVideoFormats() const { return std::popcount(static_cast<uint32_t>(getVideoFormats())); }

bool CapabilityVideo::supportsVideoFormat(int32_t format) const { return (format & getVideoFormats()) != 0; }

// This compares bit values, so "at least" follows the bit order and not the picture area.
bool CapabilityVideo::isLargestVideoFormatAtLeast(int32_t format) const { return getLargestVideoFormat() >= format; }

double CapabilityVideo::getMaxFrameRate(int32_t format) const {
    (void)format;
    return 0.0;
}

const char* CapabilityVideo::getVideoFormatName(int32_t format) {
    const FormatInfo* f = formatInfo(format);
    return f ? f->name : "?";
}

int CapabilityVideo::getVideoFormatWidth(int32_t format) {
    const FormatInfo* f = formatInfo(format);
    return f ? f->width : 0;
}

int CapabilityVideo::getVideoFormatHeight(int32_t format) {
    const FormatInfo* f = formatInfo(format);
    return f ? f->height : 0;
}

int CapabilityVideo::getVideoFormatMacroblocks(int32_t format) {
    const FormatInfo* f = formatInfo(format);
    // Sizes are rounded up to whole 16-pixel blocks. Example: CIF 352x288 gives 22 * 18 = 396, and
    // QCIF gives 11 * 9 = 99.
    return f ? ((f->width + 15) / 16) * ((f->height + 15) / 16) : 0;
}

UniStr CapabilityVideo::getVideoFormatNamesOfMask(int32_t mask) {
    std::string out;
    uint32_t bits = static_cast<uint32_t>(mask);
    // Example: mask 0x12 yields "QCIF CIF". A set bit above the table adds "?", because
    // getVideoFormatName rejects it.
    for (int i = 0; i < 32; ++i) {
        uint32_t bit = 1u << i;
        if (!(bits & bit)) continue;
        if (!out.empty()) out += ' ';
        out += getVideoFormatName(static_cast<int32_t>(bit));
    }
    return UniStr(out);
}

int32_t CapabilityVideo::getHighestVideoFormat(int32_t mask) {
    // Bits outside the table are dropped first, so a negative mask still yields a table format.
    // Example: 0x12 gives 0x10 (CIF).
    uint32_t bits = static_cast<uint32_t>(mask) & kAllVideoFormats;
    return bits ? static_cast<int32_t>(std::bit_floor(bits)) : 0;
}

bool CapabilityVideo::isVideoFormat(int32_t format) {
    return format > 0 && (format & kAllVideoFormats) == format && std::has_single_bit(static_cast<uint32_t>(format));
}

int CapabilityVideo::getRoleFromName(const char* name) {
    // Null and empty text count as "main" and yield 0, which parseRoles treats as main video.
    if (!name || !*name || strcasecmp(name, "main") == 0) return 0;
    if (strcasecmp(name, "presentation") == 0 || strcasecmp(name, "slides") == 0) return 1;
    if (strcasecmp(name, "alt") == 0) return 2;
    return -1;
}

int CapabilityVideo::parseRoles(const char* text) {
    int mask = 0;
    std::string token;
    const char* p = text ? text : "";
    for (;;) {
        char c = *p;
        // Blanks, commas and the terminating NUL all end a token. Runs of separators give empty
        // tokens, which are skipped.
        if (c == ' ' || c == ',' || c == '\0') {
            if (!token.empty()) {
                int role = getRoleFromName(token.c_str());
                // Example: "slides main" returns ROLE_NONE (-1) at "main", whatever came before,
                // while "presentation, alt" gives 1 | 2 = 3. Unknown names add nothing.
                if (role == 0) return ROLE_NONE;
                if (role > 0) mask |= role;
                token.clear();
            }
            if (c == '\0') break;
        } else {
            token += c;
        }
        ++p;
    }
    return mask;
}

int CapabilityVideo::videoOverheadBitrate(int kind, int bitrate, int maxBitrate) {
    if (kind != OVERHEAD_IP_UDP_RTP) return -1;
    // bitrate is taken in bit/s as it stands. Only maxBitrate is scaled from units of 100 bit/s,
    // and 64-bit arithmetic keeps that product from overflowing.
    int64_t bps = bitrate;
    if (bitrate == -1) {
        if (maxBitrate == -1) return -1;
        bps = static_cast<int64_t>(maxBitrate) * 100;
    }
    // Example: 384000 bit/s gives 19200 + 2000 = 21200. bitrate -1 with maxBitrate 3840 gives the
    // same result.
    int64_t overhead = bps * 5 / 100 + 2000;
    return overhead > INT32_MAX ? INT32_MAX : static_cast<int>(overhead);
}
