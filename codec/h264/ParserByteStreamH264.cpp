/*
 * Splits an Annex B byte stream into NAL units and groups them into access units. readNALUnit
 * takes the next unit from a pending STAP-A aggregate or from the source through readFromStream,
 * which finds start codes in a rolling 32-bit register. Each unit goes through dispatch, which
 * records its type, the slice header and the parameter sets by id. readAccessUnit gathers units in
 * its own buffer and asks startsNewPicture, which compares the last two slice headers and their
 * SPS, where a picture ends.
 */
#include "codec/h264/ParserByteStreamH264.h"

#include <cstdio>
#include <cstring>

#include "rtp/RtpH264Utils.h"

ParserByteStreamH264::ParserByteStreamH264(Reader* source)
    : m_source(UniRef<Reader>::retain(source)),
      m_au(kAccessUnitSize),
      m_sps(kSpsCount, H264RBSP_SPS(this)),
      m_pps(kPpsCount, H264RBSP_PPS(this)),
      m_parsingSps(this),
      m_parsingPps(this),
      m_slice(this),
      m_prevSlice(this),
      m_prevSps(this),
      m_curSps(this) {}

ParserByteStreamH264::~ParserByteStreamH264() = default;

const H264RBSP_SPS* ParserByteStreamH264::getSPS(int id) const {
    return (id >= 0 && id < kSpsCount && m_spsValid[id]) ? &m_sps[id] : nullptr;
}

const H264RBSP_PPS* ParserByteStreamH264::getPPS(int id) const {
    return (id >= 0 && id < kPpsCount && m_ppsValid[id]) ? &m_pps[id] : nullptr;
}

int64_t ParserByteStreamH264::seek(int64_t offset, int whence) {
    m_shift = 0xFFFFFFFF;
    return m_source ? m_source->seek(offset, whence) : -1;
}

void ParserByteStreamH264::skipToEnd() {
    m_shift = 0xFFFFFFFF;
    m_inStapA = false;
    if (m_source && m_source->canSeek()) m_source->seek(0, SEEK_END);
}

// The previous slice and its SPS are saved before the new slice is parsed, so startsNewPicture can
// compare both pairs; units other than slices, SPS and PPS only set m_lastType.
void ParserByteStreamH264::dispatch(const uint8_t* unit, int length) {
    if (length < 1) return;
    const int type = unit[0] & 0x1F;
    m_lastType = type;
    if (type >= 1 && type <= 5) {
        m_prevSlice = m_slice;
        m_prevSps = m_curSps;
        m_slice.parse(unit, length);
        const H264RBSP_PPS* pps = getPPS(m_slice.pic_parameter_set_id);
        const H264RBSP_SPS* sps = pps ? getSPS(pps->seq_parameter_set_id) : nullptr;
        if (sps) m_curSps = *sps;
        ++m_sliceCount;
    } else if (type == 7) {
        m_parsingSps.parse(unit, length);
        // The mask keeps the id inside the 32 slots: an id of 33 would land in slot 1.
        const int id = m_parsingSps.seq_parameter_set_id & 31;
        m_sps[id] = m_parsingSps;
        m_spsValid[id] = true;
        m_spsSeen = true;
    } else if (type == 8) {
        m_parsingPps.parse(unit, length);
        const int id = m_parsingPps.pic_parameter_set_id & 0xFF;
        m_pps[id] = m_parsingPps;
        m_ppsValid[id] = true;
        m_ppsSeen = true;
    }
}

int ParserByteStreamH264::readFromStapA(uint8_t* buffer, int capacity, bool withStartCode) {
    const int r = RtpH264Utils::getStapANalUnit(m_stap.data(), static_cast<int>(m_stap.size()),
                                                m_stapIndex, buffer, capacity, withStartCode);
    // This result maps to NO_ROOM without advancing m_stapIndex, so a retry with a larger buffer
    // gets the same unit; any other negative result means the aggregate is used up.
    if (r == -4) return NO_ROOM;
    if (r < 0) {
        m_inStapA = false;
        return 0;  // none left: back to the byte stream
    }
    ++m_stapIndex;
    const int sc = withStartCode ? 4 : 0;
    dispatch(buffer + sc, r - sc);
    return r;
}

int ParserByteStreamH264::readFromStream(uint8_t* buffer, int capacity, bool withStartCode) {
    // Up to and including a start code (it may already be in the register).
    while ((m_shift & 0xFFFFFF) != 1) {
        const int b = m_source->readByte();
        if (b < 0) {
            m_shift = 0xFFFFFFFF;
            return b;
        }
        // The all-ones value set on reset holds no zero byte, so a start code is matched only
        // after three fresh bytes 00 00 01 arrive.
        m_shift = (m_shift << 8) | static_cast<uint32_t>(b);
    }
    int n = 0;
    if (withStartCode) {
        if (capacity < 4) return NO_ROOM;
        const bool four = m_shift == 1;
        if (four) buffer[n++] = 0;
        buffer[n++] = 0;
        buffer[n++] = 0;
        buffer[n++] = 1;
    }
    const int start = n;
    for (;;) {
        const int b = m_source->readByte();
        if (b < 0) {
            m_shift = 0xFFFFFFFF;
            if (n == start) return b == END_OF_FILE ? END_OF_FILE : b;
            break;
        }
        m_shift = (m_shift << 8) | static_cast<uint32_t>(b);
        const uint32_t low = m_shift & 0xFFFFFF;
        // For 00 00 01 the register keeps the start code, so the next call skips its search loop;
        // for 00 00 00 the next call reads on through the zero run until 00 00 01.
        if (low == 0 || low == 1) {
            n -= 2;  // the two zeros already copied belong to what follows
            if (n < start) n = start;
            break;
        }
        if (n >= capacity) return NO_ROOM;
        buffer[n++] = static_cast<uint8_t>(b);
    }
    // A unit of a single zero byte before the zero run is not a unit.
    if (n - start > 0) dispatch(buffer + start, n - start);
    return n;
}

int ParserByteStreamH264::readNALUnit(uint8_t* buffer, int capacity, bool withStartCode) {
    if (!buffer || capacity < 0) return NO_ROOM;
    if (m_inStapA) {
        const int r = readFromStapA(buffer, capacity, withStartCode);
        if (r != 0) return r;
    }
    const int r = readFromStream(buffer, capacity, withStartCode);
    // m_lastType was set by dispatch of the unit just read, so an aggregate is recognised only
    // after it has been read whole.
    if (r <= 0 || m_lastType != RtpH264Utils::kTypeStapA) return r;

    // An aggregate: hand out the units it carries in its place.
    const int sc = withStartCode ? (buffer[2] == 1 ? 3 : 4) : 0;
    const int len = r - sc;
    if (len < 1 || (buffer[sc] & 0x1F) != RtpH264Utils::kTypeStapA) return r;
    // The aggregate is copied out because its inner units are written into the same buffer.
    m_stap.assign(buffer + sc, buffer + r);
    // The two bytes after the STAP-A header give the first inner unit's size: a 10-byte aggregate
    // with size bytes 00 05 passes (3 + 5 ≤ 10), and 00 09 does not.
    if (len < 3 || 3 + ((m_stap[1] << 8) | m_stap[2]) > len) {
        m_inStapA = false;
        return BAD_STAP_A;
    }
    m_inStapA = true;
    m_stapIndex = 0;
    const int first = readFromStapA(buffer, capacity, withStartCode);
    return first == 0 ? BAD_STAP_A : first;
}

bool ParserByteStreamH264::startsNewPicture() const {
    // The first slice always starts a picture, and so does a slice after any unit that was not a
    // slice.
    if (m_sliceCount < 2) return true;
    if (m_prevKind != VCL) return true;
    const H264RBSP_Slice& a = m_prevSlice;
    const H264RBSP_Slice& b = m_slice;
    if (a.pic_parameter_set_id != b.pic_parameter_set_id || a.frame_num != b.frame_num ||
        a.field_pic_flag != b.field_pic_flag)
        return true;
    if (a.field_pic_flag && b.field_pic_flag && a.bottom_field_flag != b.bottom_field_flag) return true;
    if (a.nal_ref_idc != b.nal_ref_idc && (a.nal_ref_idc == 0 || b.nal_ref_idc == 0)) return true;
    if (m_prevSps.pic_order_cnt_type == 0 && m_curSps.pic_order_cnt_type == 0 &&
        (a.pic_order_cnt_lsb != b.pic_order_cnt_lsb ||
         a.delta_pic_order_cnt_bottom != b.delta_pic_order_cnt_bottom))
        return true;
    if (m_prevSps.pic_order_cnt_type == 1 && m_curSps.pic_order_cnt_type == 1 &&
        (a.delta_pic_order_cnt[0] != b.delta_pic_order_cnt[0] ||
         a.delta_pic_order_cnt[1] != b.delta_pic_order_cnt[1]))
        return true;
    if ((a.nal_unit_type == 5) != (b.nal_unit_type == 5)) return true;
    if (a.nal_unit_type == 5 && b.nal_unit_type == 5 && a.idr_pic_id != b.idr_pic_id) return true;
    return false;
}

int ParserByteStreamH264::readAccessUnit(uint8_t* dst, int capacity) {
    for (;;) {
        const int n = readNALUnit(m_au.data() + m_fill, kAccessUnitSize - m_fill, true);
        // Errors, end of file and units of at most four bytes with their start code return here
        // without joining the access unit.
        if (n < 5) return n;
        const int type = m_lastType;
        const bool slice = type >= 1 && type <= 5;
        if (slice && (!m_spsSeen || !m_ppsSeen)) return 0;

        bool startsNew = false;
        if (slice)
            startsNew = startsNewPicture();
        else if ((type >= 6 && type <= 11) || (type >= 14 && type <= 18))
            startsNew = true;
        const Kind kind = slice ? VCL : OTHER;

        // The first unit of an empty buffer is kept even when it starts a new picture.
        if (!startsNew || m_units == 0) {
            if (m_units >= kMaxUnits) {
                m_fill = 0;
                m_units = 0;
                m_prevKind = NONE;
                return TOO_MANY_UNITS;
            }
            m_offsets[m_units++] = m_fill;
            m_fill += n;
            m_prevKind = kind;
            continue;
        }
        // The new unit opens the next access unit.
        const int length = m_fill;
        const bool fits = dst && length <= capacity;
        if (fits) std::memcpy(dst, m_au.data(), static_cast<size_t>(length));
        m_lastAuLength = length;
        m_lastAuUnits = m_units;
        std::memmove(m_au.data(), m_au.data() + m_fill, static_cast<size_t>(n));
        m_fill = n;
        m_units = 1;
        m_offsets[0] = 0;
        m_prevKind = kind;
        return fits ? length : NO_ROOM;
    }
}
