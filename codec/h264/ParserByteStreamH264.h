#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/streams/MemStream.h"
#include "base/core/UniRef.h"
#include "codec/h264/H264Syntax.h"

// Reads an H.264 Annex B byte stream unit by unit or access unit by access
// unit, keeping the parameter sets it meets so that it can tell where a
// picture ends (and the decoder its geometry). STAP-A units in the stream are
// expanded into the units they carry.
class ParserByteStreamH264 {
public:
    static constexpr int kAccessUnitSize = 1048576;
    static constexpr int kMaxUnits = 256;
    static constexpr int kSpsCount = 32;
    static constexpr int kPpsCount = 256;
    static constexpr int END_OF_FILE = -900;
    static constexpr int NO_ROOM = -3;
    static constexpr int BAD_STAP_A = -7;
    static constexpr int TOO_MANY_UNITS = -13;

    // Usually a ReaderMem; any reader of the stream's bytes will do.
    explicit ParserByteStreamH264(Reader* source);
    ~ParserByteStreamH264();

    // Length written (with 00 00 00 01 or 00 00 01 as the stream had it when
    // withStartCode), or END_OF_FILE / NO_ROOM / BAD_STAP_A / a source error.
    int readNALUnit(uint8_t* buffer, int capacity, bool withStartCode);
    // Next complete access unit into dst; 0 when a slice came before any
    // parameter sets (dropped); NO_ROOM when it does not fit capacity (it is
    // dropped); TOO_MANY_UNITS; results of readNALUnit below 5 unchanged.
    int readAccessUnit(uint8_t* dst, int capacity);

    int getLastNalUnitType() const noexcept { return m_lastType; }
    int64_t seek(int64_t offset, int whence);
    void skipToEnd();

    // Null when no set with that id has been seen.
    const H264RBSP_SPS* getSPS(int id) const;
    const H264RBSP_PPS* getPPS(int id) const;
    // The header of the last slice read (its SPS through getPPS / getSPS).
    const H264RBSP_Slice& getCurrentSlice() const noexcept { return m_slice; }

private:
    enum Kind { NONE, VCL, OTHER };

    int readFromStream(uint8_t* buffer, int capacity, bool withStartCode);
    int readFromStapA(uint8_t* buffer, int capacity, bool withStartCode);
    void dispatch(const uint8_t* unit, int length);
    bool startsNewPicture() const;

    UniRef<Reader> m_source;
    uint32_t m_shift = 0xFFFFFFFF;

    std::vector<uint8_t> m_au;
    int m_fill = 0;
    int m_units = 0;
    std::array<int, kMaxUnits> m_offsets{};
    int m_lastAuLength = 0;
    int m_lastAuUnits = 0;

    std::vector<H264RBSP_SPS> m_sps;
    std::vector<H264RBSP_PPS> m_pps;
    std::array<bool, kSpsCount> m_spsValid{};
    std::array<bool, kPpsCount> m_ppsValid{};
    H264RBSP_SPS m_parsingSps;
    H264RBSP_PPS m_parsingPps;
    H264RBSP_Slice m_slice;
    H264RBSP_Slice m_prevSlice;
    H264RBSP_SPS m_prevSps;
    H264RBSP_SPS m_curSps;
    int m_sliceCount = 0;
    bool m_spsSeen = false;
    bool m_ppsSeen = false;

    int m_lastType = -1;
    Kind m_prevKind = NONE;

    bool m_inStapA = false;
    int m_stapIndex = 0;
    std::vector<uint8_t> m_stap;
};
