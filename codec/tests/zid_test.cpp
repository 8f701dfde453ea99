/*
 * Tests ZID packets with their writer and reader: the header layout of each version, a file mixing
 * ZID3 and ZID1 records, refusal of oversized or cut input, and rtpdump captures with format
 * guessing. The helpers below build big-endian fields, RTP packets and rtpdump bytes in memory. An
 * external Python parser cross-checks the rtpdump builder.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/streams/FileStream.h"
#include "base/streams/MemStream.h"
#include "base/core/UniRef.h"
#include "base/tests/support/TempDir.h"
#include "codec/zid/PacketZIDReader.h"
#include "codec/zid/PacketZIDWriterV3.h"
#include "codec/zid/ZIDFormat.h"
#include "net/tests/support/tls_support.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Appends most significant byte first: 1000 becomes 00 00 03 E8.
void put32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
void put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
// Reads a big-endian word at an offset; the caller keeps at + 3 in range.
uint32_t get32(const Bytes& b, size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}
// Turns a four-character code back into text, so format codes compare as strings such as "G71U".
std::string fourcc(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// An RTP packet with the given payload type and marker, and n payload bytes
// starting with the given ones.
Bytes rtp(int pt, bool marker, int n, Bytes start = {}) {
    // A 12-byte RTP header: version 2, the marker bit and payload type in byte 1, sequence 1,
    // timestamp 0, SSRC 9. The start bytes are padded with 0x11 up to n (or cut to n), so rtp(96,
    // true, 60) is 72 bytes.
    Bytes b = {0x80, uint8_t((marker ? 0x80 : 0) | pt), 0, 1, 0, 0, 0, 0, 0, 0, 0, 9};
    start.resize(static_cast<size_t>(n), 0x11);
    b.insert(b.end(), start.begin(), start.end());
    return b;
}

// An rtpdump capture from the published layout: the text line, the 16-byte
// file header (start 1000 s + 500000 us), then records of 8-byte header and
// packet (packet length 0 marks RTCP).
struct RtpDump {
    Bytes bytes;
    explicit RtpDump(const std::string& line = "#!rtpplay1.0 127.0.0.1/5000\n") {
        bytes.assign(line.begin(), line.end());
        put32(bytes, 1000);
        put32(bytes, 500000);
        put32(bytes, 0x7F000001);
        put16(bytes, 5000);
        put16(bytes, 0);
    }
    // The record length counts its own 8-byte header, so a 72-byte packet gives 80, 72, offset;
    // RTCP writes a packet length of 0. Returns *this so records can be chained.
    RtpDump& add(const Bytes& packet, uint32_t offsetMs, bool rtcp = false) {
        put16(bytes, static_cast<uint32_t>(packet.size() + 8));
        put16(bytes, rtcp ? 0 : static_cast<uint32_t>(packet.size()));
        put32(bytes, offsetMs);
        bytes.insert(bytes.end(), packet.begin(), packet.end());
        return *this;
    }
};

// A reader over its own copy of the bytes.
struct MemReader {
    // Members start in declaration order, so data owns the bytes before source points into them
    // and reader wraps source.
    explicit MemReader(Bytes b)
        : data(std::move(b)), source(new ReaderMem(data.data(), static_cast<int>(data.size()))), reader(source.get()) {}
    Bytes data;
    UniRef<ReaderMem> source;
    PacketZIDReader reader;
};
}  // namespace

TEST(PacketZID, SettersWriteAtTheirVersionsOffsets) {
    // The arguments are timestamp, marker, length and version, as the expected header shows: 1000
    // is 0x3E8 and the length is 4. The 24-byte ZID3 header plus 4 bytes gives 28.
    PacketZID v3(1000, 1, 4, 3);
    EXPECT_STREQ(v3.getName(), "ZID3");
    EXPECT_EQ(v3.getType(), Packet::TYPE_ZID);
    EXPECT_TRUE(v3.setRecorderTag(ZIDFormat::TAG_VORL));
    EXPECT_TRUE(v3.setFormatCode(ZIDFormat::H264));
    EXPECT_EQ(v3.length, 28);
    EXPECT_EQ(v3.getPayload(), v3.buffer + 24);
    EXPECT_EQ(Bytes(v3.buffer, v3.buffer + 24),
              Bytes({'Z', 'I', 'D', '3', 'V', 'O', 'R', 'L', 'H', '2', '6', '4', 0, 0, 3, 0xE8, 0, 0, 0, 1, 0, 0, 0, 4}));
    // 16384 is the largest length a record accepts.
    EXPECT_FALSE(v3.setLength(16385));
    EXPECT_TRUE(v3.setLength(16384));

    // A ZID1 header has no tag or code field, so both setters refuse; its length is 10 plus a
    // 12-byte header.
    PacketZID v1(5, 0, 10, 1);
    EXPECT_STREQ(v1.getName(), "ZID1");
    EXPECT_FALSE(v1.setRecorderTag(ZIDFormat::TAG_VORL));
    EXPECT_FALSE(v1.setFormatCode(ZIDFormat::H264));
    EXPECT_EQ(v1.getRecorderTag(), 0u);
    EXPECT_EQ(v1.getPayload(), v1.buffer);
    EXPECT_EQ(v1.length, 22);
    EXPECT_STREQ(PacketZID(0, 0, 0, 7).getName(), "ZID?");
}

TEST(PacketZID, WriterAndReaderRoundTripMixedVersionsThroughAFile) {
    TempDir dir;
    const std::string path = dir / "call.zid";
    const Bytes audio = rtp(0, true, 160);
    {
        UniRef<WriterFile> file(new WriterFile(path.c_str()));
        PacketZIDWriterV3 writer(file.get(), ZIDFormat::TAG_VORL);
        // 196 is the 172-byte RTP packet plus the 24-byte ZID3 header.
        EXPECT_EQ(writer.writePacket(audio.data(), 172, ZIDFormat::G711U, 1000), 196);
        // A ZID1 record: time stamp, marker, length, RTP payload only.
        Bytes v1;
        put32(v1, 1020);
        put32(v1, 0);
        put32(v1, 3);
        v1.insert(v1.end(), {7, 8, 9});
        // Raw bytes pass through unchanged: 12 header bytes plus 3 payload bytes make 15.
        EXPECT_EQ(writer.write(v1.data(), static_cast<int>(v1.size())), 15);
        file->close();
    }
    const std::string data = TempDir::read(path);
    const Bytes file(data.begin(), data.end());
    ASSERT_EQ(file.size(), 196u + 15u);
    EXPECT_EQ(fourcc(get32(file, 0)), "ZID3");
    EXPECT_EQ(fourcc(get32(file, 4)), "VORL");
    EXPECT_EQ(fourcc(get32(file, 8)), "G71U");
    EXPECT_EQ(get32(file, 12), 1000u);
    EXPECT_EQ(get32(file, 16), 1u);
    EXPECT_EQ(get32(file, 20), 172u);
    EXPECT_EQ(Bytes(file.begin() + 24, file.begin() + 196), audio);

    UniRef<ReaderFile> source(new ReaderFile(path.c_str()));
    PacketZIDReader reader(source.get());
    auto first = reader.readZID(16384);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getVersion(), 3u);
    EXPECT_EQ(first->getMarker(), 1u);
    EXPECT_EQ(first->getFormatCode(), ZIDFormat::G711U);
    EXPECT_EQ(Bytes(first->getPayload(), first->getPayload() + 172), audio);
    // The position is the timestamp of the last record read.
    EXPECT_EQ(reader.getPosition(), 1000);
    // The ZID1 record inherits the tag and code of the ZID3 one.
    std::unique_ptr<Packet> second = reader.readPacket(16384);
    ASSERT_TRUE(second);
    auto* zid1 = static_cast<PacketZID*>(second.get());
    EXPECT_EQ(zid1->getVersion(), 1u);
    EXPECT_EQ(zid1->getRecorderTag(), ZIDFormat::TAG_VORL);
    EXPECT_EQ(zid1->getFormatCode(), ZIDFormat::G711U);
    EXPECT_EQ(Bytes(zid1->getPayload(), zid1->getPayload() + 3), Bytes({7, 8, 9}));
    EXPECT_EQ(reader.getPosition(), 1020);
    // Both records are used up, so the next read fails with END_OF_FILE.
    EXPECT_FALSE(reader.readZID(16384));
    EXPECT_EQ(reader.getLastError(), AbstractByteStream::END_OF_FILE);
}

TEST(PacketZID, ReaderRefusesOversizeAndCutRecords) {
    Bytes big;
    // A ZID3 header that declares a 20000-byte payload, above the 16384 limit.
    put32(big, ZIDFormat::MAGIC_ZID3);
    put32(big, ZIDFormat::TAG_VORL);
    put32(big, 0);
    put32(big, 1);
    put32(big, 0);
    put32(big, 20000);
    big.resize(big.size() + 20000);
    MemReader zid(big);
    EXPECT_FALSE(zid.reader.readZID(16384));
    EXPECT_EQ(zid.reader.getLastError(), AbstractByteStream::INVALID_CONTENT);
    // A limit above what a record can hold is held to it.
    MemReader zid2(big);
    // Even with a 1 MiB limit the record is refused, since no record can exceed 16384.
    EXPECT_FALSE(zid2.reader.readZID(1 << 20));
    EXPECT_EQ(zid2.reader.getLastError(), AbstractByteStream::INVALID_CONTENT);

    // The rtpdump path enforces the same limit on a 20000-byte packet.
    MemReader dump(RtpDump().add(Bytes(20000, 0), 0).bytes);
    EXPECT_FALSE(dump.reader.readZID(16384));
    EXPECT_EQ(dump.reader.getLastError(), AbstractByteStream::INVALID_CONTENT);

    // Cut inside a header, and inside a payload.
    for (size_t cut : {size_t(10), size_t(30)}) {
        // The 24-byte header is kept with its length set to 16, then cut to 10 bytes (inside the
        // header) or 30 (6 payload bytes). A cut reports END_OF_FILE, not INVALID_CONTENT.
        Bytes part(big.begin(), big.begin() + 24);
        part[22] = 0;
        part[23] = 16;
        part.resize(cut, 0);
        MemReader r(part);
        EXPECT_FALSE(r.reader.readZID(16384)) << cut;
        EXPECT_EQ(r.reader.getLastError(), AbstractByteStream::END_OF_FILE) << cut;
    }

    // A "#!rt" line that never ends within 1 KiB.
    MemReader longLine(RtpDump("#!rt" + std::string(2000, 'x') + "\n").bytes);
    EXPECT_FALSE(longLine.reader.readZID(16384));
    EXPECT_EQ(longLine.reader.getLastError(), AbstractByteStream::INVALID_CONTENT);
}

TEST(PacketZID, RtpDumpRecords) {
    RtpDump dump;
    // A 72-byte RTP packet at offset 20 ms, then 4 bytes of RTCP at 25 ms.
    dump.add(rtp(96, true, 60), 20).add(Bytes({0x81, 200, 0, 6}), 25, true);
    MemReader r(dump.bytes);
    auto p = r.reader.readZID(16384);
    ASSERT_TRUE(p);
    EXPECT_TRUE(r.reader.isRtpDump());
    EXPECT_EQ(p->getVersion(), 3u);
    EXPECT_EQ(p->getRecorderTag(), ZIDFormat::TAG_RTPDUMP);
    EXPECT_EQ(p->getMarker(), 1u);
    // The time is in milliseconds: 1000 s × 1000 + 500000 µs / 1000 + 20 = 1000520.
    EXPECT_EQ(p->getTimestamp(), 1000u * 1000 + 500 + 20);
    EXPECT_EQ(r.reader.getPosition(), 1000 * 1000 + 500 + 20);
    // The record payload is the whole RTP packet, header included: 12 + 60 = 72.
    EXPECT_EQ(p->getLength(), 72u);

    // RTCP: no marker, payload type or guess.
    auto rtcp = r.reader.readZID(16384);
    ASSERT_TRUE(rtcp);
    EXPECT_EQ(rtcp->getMarker(), 0u);
    EXPECT_EQ(rtcp->getFormatCode(), 0u);
    EXPECT_EQ(rtcp->getLength(), 4u);
    EXPECT_FALSE(r.reader.readZID(16384));
    EXPECT_EQ(r.reader.getLastError(), AbstractByteStream::END_OF_FILE);
}

TEST(PacketZID, AnnexCGuessByPayloadSize) {
    // One stream per size: the candidates only shrink within a stream.
    const struct {
        int flags;
        int size;
        const char* code;
    } cases[] = {{1, 60, "S141"}, {1, 80, "S142"}, {1, 120, "S143"}, {1, 240, "S142"}, {1, 660, "S141"},
                 {2, 60, "H264"}, {0, 600, "H264"}};
    for (const auto& c : cases) {
        RtpDump dump;
        dump.add(rtp(96, false, c.size, {0x41}), 0).add(rtp(96, false, c.size, {0x41}), 20);
        MemReader r(dump.bytes);
        r.reader.setGuessFlags(c.flags);
        EXPECT_EQ(r.reader.hasGuessFlag(PacketZIDReader::GUESS_ANNEXC_AUDIO), (c.flags & 1) != 0);
        // Both packets of a stream must give the same code.
        for (int i = 0; i < 2; ++i) {
            auto p = r.reader.readZID(16384);
            ASSERT_TRUE(p);
            EXPECT_EQ(fourcc(p->getFormatCode()), c.code) << c.flags << " " << c.size;
        }
    }
}

TEST(PacketZID, RtpDumpVideoGuessesAndPayloadTypeChange) {
    // All steps share one stream, so each guess depends on what came before.
    const struct {
        Bytes packet;
        const char* code;
    } steps[] = {
        {rtp(0, false, 160), "G71U"},                // static type
        {rtp(34, false, 100), "H263"},               // static type
        {rtp(96, false, 60, {0x67, 0x42}), "H264"},  // an SPS rules out RFC 2429
        {rtp(96, false, 60, {0x06, 0x05}), "H264"},  // an SEI rules out H.264 for what follows
        {rtp(96, false, 60), "S141"},                // both video kinds gone
        {rtp(97, false, 60, {0x00, 0x00}), "S141"},  // new type: guessed before the reset
        {rtp(97, false, 60, {0x00, 0x00}), "2429"},  // after it
    };
    RtpDump dump;
    for (const auto& s : steps) dump.add(s.packet, 0);
    MemReader r(dump.bytes);
    for (const auto& s : steps) {
        auto p = r.reader.readZID(16384);
        ASSERT_TRUE(p);
        EXPECT_EQ(fourcc(p->getFormatCode()), s.code) << s.code;
    }
}

// tshark cannot open rtpdump files here, so an independent reader of the
// published layout checks that the fixture is what it claims to be.
TEST(PacketZID, RtpDumpFixtureReadsWithAnIndependentParser) {
    // Three records: a 72-byte RTP packet, 8 bytes of RTCP, and a 172-byte packet of payload type
    // 8.
    tls_test::TempDir dir;
    RtpDump dump;
    dump.add(rtp(96, true, 60), 20).add(Bytes({0x81, 200, 0, 1, 0, 0, 0, 5}), 25, true).add(rtp(8, false, 160), 40);
    const std::string path = dir.file("fixture.rtpdump");
    ASSERT_TRUE(tls_test::writeFile(path, std::string(dump.bytes.begin(), dump.bytes.end())));
    const char* script = R"(import struct, sys
d = open(sys.argv[1], 'rb').read()
nl = d.index(b'\n')
assert d[:4] == b'#!rt'
sec, usec, src, port, _ = struct.unpack('>IIIHH', d[nl + 1:nl + 17])
print(sec, usec, hex(src), port)
i = nl + 17
while i < len(d):
    rlen, plen, off = struct.unpack('>HHI', d[i:i + 8])
    body = d[i + 8:i + rlen]
    print(rlen, plen, off, (body[1] & 0x7f) if plen else 'rtcp', len(body))
    i += rlen
)";
    int rc = -1;
    // Runs the script with a 30 s limit. For each record it prints the record length, packet
    // length, offset, payload type (or "rtcp") and body length.
    const std::string out = tls_test::runCommand({"timeout", "30", "/usr/bin/python3", "-c", script, path}, &rc);
    ASSERT_EQ(rc, 0) << out;
    // Expected values: 80 = 72 + 8 for the first record, and 16 = 8 + 8 for the RTCP one.
    EXPECT_EQ(out, "1000 500000 0x7f000001 5000\n80 72 20 96 72\n16 0 25 rtcp 8\n180 172 40 8 172\n");

    UniRef<ReaderFile> source(new ReaderFile(path.c_str()));
    PacketZIDReader reader(source.get());
    int records = 0;
    while (auto p = reader.readZID(16384)) ++records;
    EXPECT_EQ(records, 3);
    EXPECT_EQ(reader.getLastError(), AbstractByteStream::END_OF_FILE);
}
