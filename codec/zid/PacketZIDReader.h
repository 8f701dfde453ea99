#pragma once

#include <cstdint>
#include <memory>

#include "base/streams/PacketStream.h"
#include "base/core/UniRef.h"
#include "codec/zid/PacketZID.h"

// Reads ZID recordings (versions 1, 2 and 3, told apart record by record)
// and rtpdump captures (detected by their "#!rt" first line), handing out
// each record as a PacketZID. When a record does not say which codec it
// carries, the reader guesses from the RTP payload type or from the payload
// sizes and first bytes, narrowing its candidates packet by packet.
//
// Every length read from the file is checked before use: a record longer
// than the caller's limit (or than a PacketZID can hold) fails with
// INVALID_CONTENT, and so does an rtpdump text line longer than
// MAX_TEXT_LINE, so that a file starting with "#!rt" by chance is not
// scanned to its end.
class PacketZIDReader : public ReaderPacket {
public:
    // Guess flags: the kind of medium being played.
    static constexpr int GUESS_ANNEXC_AUDIO = 1;  // rules out RFC 2429, H.264 and G.722.1
    static constexpr int GUESS_VIDEO = 2;         // rules out G.722.1 and its Annex C
    static constexpr int MAX_TEXT_LINE = 1024;

    // Holds a reference to the source.
    explicit PacketZIDReader(Reader* source);

    // Replaces the flags and drops the candidates they rule out.
    void setGuessFlags(int flags);
    int getGuessFlags() const noexcept { return m_guessFlags; }
    // True when every bit of flag is set.
    bool hasGuessFlag(int flag) const noexcept { return flag != 0 && (m_guessFlags & flag) == flag; }

    // The next record with at most maxPayload payload bytes, or null with
    // the last error set: END_OF_FILE at the end or in a cut record,
    // INVALID_CONTENT for a record over the limit, else the source's error.
    std::unique_ptr<Packet> readPacket(int maxPayload) override;
    // The same, typed.
    std::unique_ptr<PacketZID> readZID(int maxPayload);

    // The time stamp (ms) of the last record.
    bool hasPosition() override;
    int64_t getPosition() override;
    int read(void* buffer, int length) override;
    bool canSeek() override;
    int64_t seek(int64_t offset, int whence) override;

    bool isRtpDump() const noexcept { return m_rtpDump; }
    // The format code of the last full header or guess (0 before any).
    uint32_t getFormatCode() const noexcept { return m_formatCode; }

private:
    enum Candidate { C_2429, C_H264, C_G7221_24, C_G7221_32, C_ANNEXC_24, C_ANNEXC_32, C_ANNEXC_48, C_COUNT };

    // 0 when all n bytes came, else the error (also kept as the last error).
    int readFully(uint8_t* out, int n);
    std::unique_ptr<PacketZID> fail(int error);
    int readRtpDumpPreamble();
    void resetCandidates();
    void applyGuessFlags();
    uint32_t guessFormat(const uint8_t* rtp, int length);

    UniRef<Reader> m_source;
    uint32_t m_timestamp = 0;
    uint32_t m_recorderTag = 0;
    uint32_t m_formatCode = 0;
    bool m_rtpDump = false;
    int m_guessFlags = 0;
    uint32_t m_startTime = 0;
    int m_lastPayloadType = -1;
    bool m_candidates[C_COUNT];
};
