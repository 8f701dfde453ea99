/*
 * Implements the H.264 video capability: a profile bit set, a level code (9 standing for level
 * 1b), constraint flags and optional custom limits that override the level limits in kLevels. The
 * effective limits come from getMaxMBPS, getMaxFS, getMaxDPB, getMaxCPB and getMaxBR, which use
 * the normalized level's table row whenever the custom field is negative, and compare,
 * getVideoFormats and getMaxFrameRate read them. compare and intersect run the CapabilityVideo
 * step first, then treat each field whose skip bit is clear. The fields are filled from JSON, from
 * the six-digit profile-level-id hex string or by setLevelFromLimits.
 */
#include "telephony/capabilities/CapabilityVideoH264.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/json/JSON.h"
#include "telephony/capabilities/CapabilityRules.h"

namespace {

// One row of level limits in the units noted per column, so maxDPB is already in bytes (152064 for
// level 1 is 148.5 × 1024).
struct LevelInfo {
    int code;
    const char* name;
    const char* jsonName;
    int maxMBPS;
    int maxFS;
    int maxDPB;  // bytes
    int maxCPB;  // 1000 bits
    int maxBR;   // 1000 bit/s
};

// ITU-T H.264 Table A-1 (MaxDPB given there in units of 1024 bytes).
constexpr LevelInfo kLevels[] = {
    {9, "1b", "H264LEV_1B", 1485, 99, 152064, 350, 128},
    {10, "1", "H264LEV_1", 1485, 99, 152064, 175, 64},
    {11, "1.1", "H264LEV_1_1", 3000, 396, 345600, 500, 192},
    {12, "1.2", "H264LEV_1_2", 6000, 396, 912384, 1000, 384},
    {13, "1.3", "H264LEV_1_3", 11880, 396, 912384, 2000, 768},
    {20, "2", "H264LEV_2", 11880, 396, 912384, 2000, 2000},
    {21, "2.1", "H264LEV_2_1", 19800, 792, 1824768, 4000, 4000},
    {22, "2.2", "H264LEV_2_2", 20250, 1620, 3110400, 4000, 4000},
    {30, "3", "H264LEV_3", 40500, 1620, 3110400, 10000, 10000},
    {31, "3.1", "H264LEV_3_1", 108000, 3600, 6912000, 14000, 14000},
    {32, "3.2", "H264LEV_3_2", 216000, 5120, 7864320, 20000, 20000},
    {40, "4", "H264LEV_4", 245760, 8192, 12582912, 25000, 20000},
    {41, "4.1", "H264LEV_4_1", 245760, 8192, 12582912, 62500, 50000},
    {42, "4.2", "H264LEV_4_2", 522240, 8704, 13369344, 62500, 50000},
    {50, "5", "H264LEV_5", 589824, 22080, 42393600, 135000, 135000},
    {51, "5.1", "H264LEV_5_1", 983040, 36864, 70778880, 240000, 240000},
};

// Exact match only: a code that is not a row, such as 14 or 0, gives nullptr, so callers normalize
// first.
const LevelInfo* levelInfo(int code) {
    for (const LevelInfo& l : kLevels)
        if (l.code == code) return &l;
    return nullptr;
}

// The lowest level other than 1b whose limit reaches value; 5.1 above the
// limit of level 5.
int levelFor(int value, int LevelInfo::*limit) {
    // Rows ascend, so the first hit is the lowest level, and 1b is skipped so it is never
    // returned. Example for maxFS: 1000 passes 1.3 (396) and 2.1 (792) and stops at 2.2 (1620),
    // giving 22.
    for (const LevelInfo& l : kLevels) {
        if (l.code == 9) continue;
        if (l.*limit >= value) return l.code;
    }
    return 51;
}

// -1 marks a code that is not a row; for a normalized level this happens only for codes below 9,
// which normalize to 0.
int levelLimit(int code, int LevelInfo::*limit) {
    const LevelInfo* l = levelInfo(code);
    return l ? l->*limit : -1;
}

// Indexed by m_mstMode; fromJSON and getMstModeName rely on exactly these five entries.
constexpr const char* kMstModes[] = {"SST", "NI-T", "NI-C", "NI-TC", "I-C"};

// Profile bits with their profile_idc and short-name letters, highest bit
// first (the short-name order).
struct ProfileInfo {
    int bit;
    int idc;
    const char* letters;
};
// getShortName walks this forward, getProfileLevelId backward, and setProfileLevelId maps an idc
// back to one bit, so a mask with several bits does not survive a profile-level-id round trip.
constexpr ProfileInfo kProfiles[] = {
    {0x40, 66, "B"}, {0x20, 77, "M"},   {0x10, 88, "E"},    {0x8, 100, "H"},
    {0x4, 110, "H10"}, {0x2, 122, "H422"}, {0x1, 244, "H444"},
};

// Sets where the larger offers more; -2 when neither holds the other.
bool markLargerSet(CompareMarks& m, uint32_t mine, uint32_t other) {
    // Equal sets leave the marks untouched; a subset of the other side marks this side below and a
    // superset above, e.g. mine 0x40 against 0x48 sets below.
    if (mine == other) return true;
    if ((mine & other) == mine) m.setBelow();
    else if ((mine & other) == other) m.setAbove();
    else return false;
    return true;
}

// 0 to 15 for a hex digit of either case, -1 otherwise, which makes setProfileLevelId reject the
// whole string.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// H.264 RTP payloads use a 90 kHz clock, so each new instance starts with it.
CapabilityVideoH264::CapabilityVideoH264() : CapabilityVideo(CAPCLASS_H264) { setClockRate(90000); }

CapabilityVideoH264* CapabilityVideoH264::clone() const { return cloneInto(*this, new CapabilityVideoH264()); }

void CapabilityVideoH264::copyTo(Capability* target) const {
    // The H.264 fields are copied only into an H.264 target; the base part is copied for any
    // target.
    if (auto* t = dynamic_cast<CapabilityVideoH264*>(target)) {
        t->m_maxBitrate = m_maxBitrate;
        t->m_profile = m_profile;
        t->m_level = m_level;
        t->m_profileIOP = m_profileIOP;
        t->m_customMaxMBPS = m_customMaxMBPS;
        t->m_customMaxFS = m_customMaxFS;
        t->m_customMaxDPB = m_customMaxDPB;
        t->m_customMaxCPB = m_customMaxCPB;
        t->m_customMaxBR = m_customMaxBR;
        t->m_maxStaticMBPS = m_maxStaticMBPS;
        t->m_additionalModes = m_additionalModes;
        t->m_packetizationMode = m_packetizationMode;
        t->m_mstMode = m_mstMode;
        t->m_variant = m_variant;
    }
    CapabilityVideo::copyTo(target);
}

void CapabilityVideoH264::toJSON(JSON_object& out) const {
    CapabilityVideo::toJSON(out);
    out.set("f_maxBitRate", m_maxBitrate);
    out.set("f_profile", m_profile);
    // A level that is not a table row is written as H264LEV_unknown, which fromJSON reads back as
    // 0.
    out.set("f_level", getJSONLevelName(m_level));
    out.set("f_profileIOP", m_profileIOP);
    out.set("f_customMaxMBPS", m_customMaxMBPS);
    out.set("f_customMaxFS", m_customMaxFS);
    out.set("f_customMaxDPB_bytes", m_customMaxDPB);
    out.set("f_customMaxCPB", m_customMaxCPB);
    out.set("f_customMaxBR", m_customMaxBR);
    out.set("f_maxStaticMBPS", m_maxStaticMBPS);
    out.set("f_packetizationMode", m_packetizationMode);
    out.set("f_additionalModesSupported", m_additionalModes);
    // An index outside 0..4 is written as ?, which fromJSON matches to no mode and so ignores.
    out.set("f_mstMode", getMstModeName(m_mstMode));
}

void CapabilityVideoH264::fromJSON(const JSON_object& in) {
    CapabilityVideo::fromJSON(in);
    capjson::readInt(in, "f_maxBitRate", m_maxBitrate);
    capjson::readInt(in, "f_profile", m_profile);
    UniStr level;
    capjson::readString(in, "f_level", level);
    // The level is always replaced: any name not in the table gives 0.
    m_level = getLevelOfJSONName(level.c_str());
    capjson::readInt(in, "f_profileIOP", m_profileIOP);
    capjson::readInt(in, "f_customMaxMBPS", m_customMaxMBPS);
    capjson::readInt(in, "f_customMaxFS", m_customMaxFS);
    capjson::readInt(in, "f_customMaxDPB_bytes", m_customMaxDPB);
    capjson::readInt(in, "f_customMaxCPB", m_customMaxCPB);
    capjson::readInt(in, "f_customMaxBR", m_customMaxBR);
    capjson::readInt(in, "f_maxStaticMBPS", m_maxStaticMBPS);
    capjson::readInt(in, "f_additionalModesSupported", m_additionalModes);
    capjson::readInt(in, "f_packetizationMode", m_packetizationMode);
    UniStr mst;
    // m_mstMode keeps its value when the key is missing or names no known mode.
    if (capjson::readString(in, "f_mstMode", mst)) {
        for (int i = 0; i < 5; ++i)
            if (std::strcmp(mst.c_str(), kMstModes[i]) == 0) m_mstMode = i;
    }
}

int CapabilityVideoH264::compare(const Capability* other, uint64_t skip) const {
    CompareMarks m;
    // A failed base comparison or a peer of another class ends the comparison with -2.
    if (!m.take(CapabilityVideo::compare(other, skip))) return -2;
    const auto* o = dynamic_cast<const CapabilityVideoH264*>(other);
    if (!o) return -2;
    if (!(skip & SKIP_MAXBITRATE)) m.limit(m_maxBitrate, o->m_maxBitrate);
    if (!(skip & SKIP_PROFILE) && !markLargerSet(m, m_profile, o->m_profile)) return -2;
    if (!(skip & SKIP_LEVEL)) m.number(m_level, o->m_level);
    // Negative flags count as no flags. Example: 0x80 against 0xC0 is a subset, so this side is
    // marked above.
    if (!(skip & SKIP_PROFILEIOP)) {
        // More constraint flags leave fewer streams: the smaller set is more.
        uint32_t mine = static_cast<uint32_t>(std::max(m_profileIOP, 0));
        uint32_t theirs = static_cast<uint32_t>(std::max(o->m_profileIOP, 0));
        if (mine != theirs) {
            if ((mine & theirs) == mine) m.setAbove();
            else if ((mine & theirs) == theirs) m.setBelow();
            else return -2;
        }
    }
    // These compare effective limits, so a custom value on one side meets the other side's level
    // limit.
    if (!(skip & SKIP_MAXMBPS)) m.number(getMaxMBPS(), o->getMaxMBPS());
    if (!(skip & SKIP_MAXFS)) m.number(getMaxFS(), o->getMaxFS());
    if (!(skip & SKIP_MAXDPB)) m.number(getMaxDPB(), o->getMaxDPB());
    if (!(skip & SKIP_MAXCPB)) m.number(getMaxCPB(), o->getMaxCPB());
    if (!(skip & SKIP_MAXBR)) m.number(getMaxBR(), o->getMaxBR());
    if (!(skip & SKIP_MAXSTATICMBPS)) {
        int a = m_maxStaticMBPS, b = o->m_maxStaticMBPS;
        // A negative value ranks above any non-negative one, and intersect lets it take the other
        // side's value, so here it acts as no limit.
        if (a < 0 && b >= 0) m.setAbove();
        else if (a >= 0 && b < 0) m.setBelow();
        else m.number(a, b);
    }
    // Negative masks count as empty before the subset test.
    if (!(skip & SKIP_ADDITIONALMODES) &&
        !markLargerSet(m, static_cast<uint32_t>(std::max(m_additionalModes, 0)),
                       static_cast<uint32_t>(std::max(o->m_additionalModes, 0))))
        return -2;
    if (!(skip & SKIP_PACKETIZATIONMODE)) m.number(getPacketizationModeOrZero(), o->getPacketizationModeOrZero());
    return m.result();
}

bool CapabilityVideoH264::isUsable(uint64_t skip) const {
    if (!CapabilityVideo::isUsable(skip)) return false;
    // With the profile check on, an empty profile set is usable only when bit 0x40 of the
    // additional modes is set; a negative mask counts as empty.
    if (!(skip & SKIP_PROFILE) && m_profile == 0 && !(std::max(m_additionalModes, 0) & 0x40)) return false;
    // Only packetization modes 0, 1 and 2 pass.
    if (!(skip & SKIP_PACKETIZATIONMODE) && (m_packetizationMode < 0 || m_packetizationMode > 2)) return false;
    return true;
}

void CapabilityVideoH264::intersect(const Capability* other, uint64_t skip) {
    CapabilityVideo::intersect(other, skip);
    const auto* o = dynamic_cast<const CapabilityVideoH264*>(other);
    if (!o) return;
    if (!(skip & SKIP_MAXBITRATE)) narrowLimit(m_maxBitrate, o->m_maxBitrate);
    // Profiles keep the common bits, while the constraint flags below are joined, as compare ranks
    // more flags as fewer streams.
    if (!(skip & SKIP_PROFILE)) m_profile &= o->m_profile;
    if (!(skip & SKIP_LEVEL)) m_level = std::min(m_level, o->m_level);
    if (!(skip & SKIP_PROFILEIOP)) m_profileIOP |= o->m_profileIOP;
    // Plain minimums, so a -1 custom value on either side wins and the level's limit applies
    // afterwards; e.g. 5000 against -1 gives -1.
    if (!(skip & SKIP_MAXMBPS)) m_customMaxMBPS = std::min(m_customMaxMBPS, o->m_customMaxMBPS);
    if (!(skip & SKIP_MAXFS)) m_customMaxFS = std::min(m_customMaxFS, o->m_customMaxFS);
    if (!(skip & SKIP_MAXDPB)) m_customMaxDPB = std::min(m_customMaxDPB, o->m_customMaxDPB);
    if (!(skip & SKIP_MAXCPB)) m_customMaxCPB = std::min(m_customMaxCPB, o->m_customMaxCPB);
    if (!(skip & SKIP_MAXBR)) m_customMaxBR = std::min(m_customMaxBR, o->m_customMaxBR);
    if (!(skip & SKIP_MAXSTATICMBPS)) {
        // Negative takes the other side's value; two non-negative values take the smaller.
        if (m_maxStaticMBPS < 0) {
            if (o->m_maxStaticMBPS >= 0) m_maxStaticMBPS = o->m_maxStaticMBPS;
        } else if (o->m_maxStaticMBPS >= 0) {
            m_maxStaticMBPS = std::min(m_maxStaticMBPS, o->m_maxStaticMBPS);
        }
    }
    // A -1 mask has all bits set, so it leaves the other side's bits as they are.
    if (!(skip & SKIP_ADDITIONALMODES)) m_additionalModes &= o->m_additionalModes;
    if (!(skip & SKIP_PACKETIZATIONMODE)) m_packetizationMode = std::min(m_packetizationMode, o->m_packetizationMode);
}

UniStr CapabilityVideoH264::getShortName() const {
    std::string s = "H264_";
    for (const ProfileInfo& p : kProfiles)
        if (m_profile & p.bit) s += p.letters;
    // The level is normalized first, so 1b shows as 1 and 33 as 3.2; letters follow table order,
    // e.g. bits 0x48 at level 31 give H264_BH3.1.
    s += getLevelName(normalizeLevel(m_level));
    return UniStr(s);
}

UniStr CapabilityVideoH264::getSdpEncodingName() const {
    if (m_variant == VARIANT_SVC) return UniStr("H264-SVC");
    if (m_variant == VARIANT_UC) return UniStr("X-H264UC");
    return UniStr("H264");
}

int CapabilityVideoH264::getMaxBitrate() const {
    // An explicit bitrate wins; else the custom MaxBR times 12 capped at INT32_MAX (20000 gives
    // 240000); else -1.
    if (m_maxBitrate >= 0) return m_maxBitrate;
    if (m_customMaxBR >= 0) {
        int64_t v = static_cast<int64_t>(m_customMaxBR) * 12;
        return v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
    }
    return -1;
}

int CapabilityVideoH264::getOverheadBitrate(int kind, int bitrate) const {
    return videoOverheadBitrate(kind, bitrate, getMaxBitrate());
}

UniStr CapabilityVideoH264::getParametersString() const {
    // snprintf stops at 319 characters and always terminates the buffer.
    char buf[320];
    std::snprintf(buf, sizeof buf,
                  " MaxMBPS=%d MaxFS=%d MaxDPB=%d MaxFormat=%s PacketizationMode=%d maxStaticMBPS=%d "
                  "additionalModesSupported=%d mstMode=%s",
                  getMaxMBPS(), getMaxFS(), getMaxDPB(), getVideoFormatName(getLargestVideoFormat()),
                  m_packetizationMode, m_maxStaticMBPS, m_additionalModes, getMstModeName(m_mstMode));
    return UniStr(buf);
}

int32_t CapabilityVideoH264::getVideoFormats() const {
    int maxFS = getMaxFS();
    int32_t formats = 0;
    // Bits after a gap in kAllVideoFormats are never visited; a format is in when its macroblock
    // count fits MaxFS, e.g. 396 fits level 1.1's 396.
    for (int32_t format = 1; format & kAllVideoFormats; format <<= 1)
        if (getVideoFormatMacroblocks(format) <= maxFS) formats |= format;
    return formats;
}

double CapabilityVideoH264::getMaxFrameRate(int32_t format) const {
    if (!supportsVideoFormat(format)) return 0.0;
    int mbs = getVideoFormatMacroblocks(format);
    // MaxMBPS over the format's macroblocks, e.g. level 3's 40500 over 1620 gives 25.0;
    // unsupported or zero-macroblock formats give 0.0.
    return mbs > 0 ? static_cast<double>(getMaxMBPS()) / mbs : 0.0;
}

void CapabilityVideoH264::setProfile(int mask, bool withConstraints) {
    m_profile = mask;
    // An IOP of -1 is skipped, as OR-ing flags into it changes nothing.
    if (!withConstraints || m_profileIOP == -1) return;
    if (mask & PROFILE_BASELINE) m_profileIOP |= 0x80;
    if (mask & PROFILE_MAIN) m_profileIOP |= 0x40;
    if (mask & PROFILE_EXTENDED) m_profileIOP |= 0x20;
}

int CapabilityVideoH264::getMaxMBPS() const {
    // Each effective limit is the custom value when non-negative, else the normalized level's row,
    // which is -1 for codes below 9.
    return m_customMaxMBPS >= 0 ? m_customMaxMBPS : getLevelMaxMBPS(normalizeLevel(m_level));
}
int CapabilityVideoH264::getMaxFS() const {
    return m_customMaxFS >= 0 ? m_customMaxFS : getLevelMaxFS(normalizeLevel(m_level));
}
int CapabilityVideoH264::getMaxDPB() const {
    return m_customMaxDPB >= 0 ? m_customMaxDPB : getLevelMaxDPB(normalizeLevel(m_level));
}
int CapabilityVideoH264::getMaxBR() const {
    return m_customMaxBR >= 0 ? m_customMaxBR : getLevelMaxBR(normalizeLevel(m_level));
}

int CapabilityVideoH264::getMaxCPB() const {
    if (m_customMaxCPB >= 0) return m_customMaxCPB;
    int level = normalizeLevel(m_level);
    int cpb = getLevelMaxCPB(level);
    if (m_customMaxBR < 0) return cpb;
    int br = getLevelMaxBR(level);
    if (br == 0) return 0;
    if (br < 0) return cpb;
    // With only MaxBR customized, the level's CPB is scaled by the same ratio, in 64 bits: level 3
    // (CPB 10000, BR 10000) with MaxBR 14000 gives 14000.
    return static_cast<int>(static_cast<int64_t>(cpb) * m_customMaxBR / br);
}

void CapabilityVideoH264::setLevelFromLimits(int maxFS, int maxMBPS, int maxBR) {
    // Negative inputs take the current effective limits, which must be read before the custom
    // fields are cleared.
    if (maxFS < 0) maxFS = getMaxFS();
    if (maxMBPS < 0) maxMBPS = getMaxMBPS();
    m_customMaxMBPS = m_customMaxFS = m_customMaxDPB = m_customMaxCPB = m_customMaxBR = -1;

    // The highest level whose limit does not exceed the value.
    auto fit = [](int value, int (*levelFor)(int), int (*limitOf)(int)) {
        // The lowest level reaching the value, stepped back one when the value is below its limit:
        // FS 1000 finds 2.2 (1620), then normalizeLevel(21) gives 2.1. Values under level 1's
        // limit stay at level 1 because normalizeLevel(9) returns 10.
        int level = levelFor(value);
        if (value < limitOf(level)) level = normalizeLevel(level - 1);
        return level;
    };
    int fsLevel = fit(maxFS, getLevelForMaxFS, getLevelMaxFS);
    int mbpsLevel = fit(maxMBPS, getLevelForMaxMBPS, getLevelMaxMBPS);
    int brLevel = fit(maxBR, getLevelForMaxBR, getLevelMaxBR);

    // The lowest fit wins; the bitrate fit counts only when a bitrate was given.
    m_level = std::min(fsLevel, mbpsLevel);
    if (maxBR >= 0 && brLevel < m_level) m_level = brLevel;

    // A limit the chosen level cannot reach becomes custom, with DPB or CPB from the level that
    // fit that limit alone: FS 3600 and MBPS 40500 give level 3, custom FS 3600 and 3.1's DPB
    // 6912000.
    if (getLevelMaxFS(m_level) < maxFS) {
        m_customMaxFS = maxFS;
        m_customMaxDPB = getLevelMaxDPB(fsLevel);
    }
    if (getLevelMaxMBPS(m_level) < maxMBPS) m_customMaxMBPS = maxMBPS;
    if (maxBR >= 0 && getLevelMaxBR(m_level) < maxBR) {
        m_customMaxBR = maxBR;
        m_customMaxCPB = getLevelMaxCPB(brLevel);
    }
    // MBPS values of 98 or less are kept as custom even below level 1's limit.
    if (maxMBPS <= 98) m_customMaxMBPS = maxMBPS;
}

UniStr CapabilityVideoH264::getProfileLevelId() const {
    int idc = 66;
    if (m_profile != 0 && m_profile != -1) {
        // Scanning from the last entry lets the lowest set bit pick the idc, so bits 0x48 give
        // 100; an empty or -1 mask keeps 66.
        for (int i = static_cast<int>(std::size(kProfiles)) - 1; i >= 0; --i) {
            if (m_profile & kProfiles[i].bit) {
                idc = kProfiles[i].idc;
                break;
            }
        }
    }
    char buf[8];
    // idc, the flags' low byte (negative as 0) and the raw level's low byte: 100, 0, 31 give
    // 64001f, which with its terminator fits the 8 bytes.
    std::snprintf(buf, sizeof buf, "%02x%02x%02x", idc, std::max(m_profileIOP, 0) & 0xFF, m_level & 0xFF);
    return UniStr(buf);
}

void CapabilityVideoH264::setProfileLevelId(const char* text) {
    // Every digit is checked before any field is written, so a bad or wrong-length string leaves
    // all fields unchanged.
    if (!text || std::strlen(text) != 6) return;
    int bytes[3];
    for (int i = 0; i < 3; ++i) {
        int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return;
        bytes[i] = hi * 16 + lo;
    }
    // A zero idc clears the profile, a known one maps to its single bit, any other gives
    // PROFILE_BASELINE; 64001f gives idc 100's bit, flags 0 and level 31.
    int profile = PROFILE_BASELINE;
    if (bytes[0] == 0) profile = 0;
    for (const ProfileInfo& p : kProfiles)
        if (p.idc == bytes[0]) profile = p.bit;
    m_profile = profile;
    m_profileIOP = bytes[1];
    // The level is stored as given, without normalizeLevel.
    m_level = bytes[2];
}

// These return -1 for a code that is not an exact row.
int CapabilityVideoH264::getLevelMaxMBPS(int level) { return levelLimit(level, &LevelInfo::maxMBPS); }
int CapabilityVideoH264::getLevelMaxFS(int level) { return levelLimit(level, &LevelInfo::maxFS); }
int CapabilityVideoH264::getLevelMaxDPB(int level) { return levelLimit(level, &LevelInfo::maxDPB); }
int CapabilityVideoH264::getLevelMaxCPB(int level) { return levelLimit(level, &LevelInfo::maxCPB); }
int CapabilityVideoH264::getLevelMaxBR(int level) { return levelLimit(level, &LevelInfo::maxBR); }
// These return 51 when the value is above every row.
int CapabilityVideoH264::getLevelForMaxMBPS(int value) { return levelFor(value, &LevelInfo::maxMBPS); }
int CapabilityVideoH264::getLevelForMaxFS(int value) { return levelFor(value, &LevelInfo::maxFS); }
int CapabilityVideoH264::getLevelForMaxBR(int value) { return levelFor(value, &LevelInfo::maxBR); }

int CapabilityVideoH264::normalizeLevel(int code) {
    // Codes below 9 give 0, 9 gives 10, others the highest row not above them: 33 gives 32, 14
    // gives 13, 60 gives 51.
    if (code < 9) return 0;
    if (code == 9) return 10;
    int best = 0;
    for (const LevelInfo& l : kLevels)
        if (l.code != 9 && l.code <= code) best = l.code;
    return best;
}

const char* CapabilityVideoH264::getLevelName(int level) {
    const LevelInfo* l = levelInfo(level);
    return l ? l->name : "?";
}

const char* CapabilityVideoH264::getJSONLevelName(int level) {
    const LevelInfo* l = levelInfo(level);
    return l ? l->jsonName : "H264LEV_unknown";
}

// A null name or one not in the table gives 0.
int CapabilityVideoH264::getLevelOfJSONName(const char* name) {
    for (const LevelInfo& l : kLevels)
        if (name && std::strcmp(name, l.jsonName) == 0) return l.code;
    return 0;
}

// ? for indexes outside 0..4.
const char* CapabilityVideoH264::getMstModeName(int index) {
    return index >= 0 && index < 5 ? kMstModes[index] : "?";
}
