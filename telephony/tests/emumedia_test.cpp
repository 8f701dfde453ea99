/*
 * Exercises the emulated media path, from recorded files to delivered RTP packets.
 * EmuRecordConverter and TlcMediumEmu turn ZID records into RTP inside a fixed-size buffer.
 * TlcMediumEmu also maps a medium type and direction to the file suffixes it looks for, and adapts
 * its input capability set to what each record carries. The player tests write recordings into an
 * EmuSetup's directory under a base name, start a call as "emu:<base>" and wait for it to end on
 * its own. They then inspect what the setup's listener received, in order and with timing. Each
 * test builds its own EmuSetup, so tests share no state.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "codec/zid/PacketZID.h"
#include "codec/zid/ZIDFormat.h"
#include "rtp/RtpSession.h"
#include "telephony/capabilities/CapSet.h"
#include "telephony/emu/TlcCallEmu.h"
#include "telephony/emu/TlcCallEmuPlayer.h"
#include "telephony/emu/TlcChannelEmu.h"
#include "telephony/emu/TlcMediumEmu.h"
#include "telephony/tests/support/EmuFixtures.h"
#include "telephony/tests/support/PcapUdp.h"

using namespace emutest;
using namespace tlctest;

namespace {

// Builds a record at time 1000 with the given marker and version, sized to the payload. The
// payload is copied only when it is non-empty, and the format code is set only when it is
// non-zero, so a zero code leaves whatever the constructor put there.
std::unique_ptr<PacketZID> record(uint32_t version, const Bytes& payload, uint32_t code = 0, uint32_t marker = 0) {
    auto r = std::make_unique<PacketZID>(1000, marker, static_cast<uint32_t>(payload.size()), version);
    if (!payload.empty()) std::memcpy(r->getPayload(), payload.data(), payload.size());
    if (code) r->setFormatCode(code);
    return r;
}

// Delivery times against recorded times (ms), each packet's lateness
// measured over the one that kept its time best. The player sleeps 5 ms at
// a time: most packets are on time, and a loaded machine may stall a few.
void expectOnTime(const std::vector<std::pair<uint32_t, long>>& times) {
    // Lateness limits in ms: the median packet may be at most 20 ms behind the best one, and no
    // single packet more than 150 ms behind it.
    constexpr long kMedianLateMs = 20;
    constexpr long kStallMs = 150;
    ASSERT_FALSE(times.empty());
    std::vector<long> late;
    // Lateness is the delivery time since the first entry's delivery, minus the recorded offset.
    // An entry with a non-zero recorded offset therefore starts out negative until the shift
    // below.
    for (const auto& [at, recorded] : times) late.push_back(static_cast<long>(at - times[0].first) - recorded);
    // Shifting by the minimum makes the packet that kept its time best read 0: lateness {3, 1, 8}
    // becomes {2, 0, 7}.
    const long best = *std::min_element(late.begin(), late.end());
    for (long& l : late) l -= best;
    for (size_t i = 0; i < late.size(); ++i) EXPECT_LE(late[i], kStallMs) << "packet " << i;
    std::vector<long> sorted = late;
    // For an even count, sorted[size / 2] is the upper of the two middle values; with 25 entries
    // it is index 12, the 13th smallest.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_LE(sorted[sorted.size() / 2], kMedianLateMs);
}

}  // namespace

// Version 1 records get an RTP header of their own, one SSRC, sequence + 1
// and timestamp + payload length each; version 3 records pass as they are.
TEST(EmuRecordConverter, VersionsAndSizes) {
    EmuRecordConverter c;
    // Sixteen spare bytes past kBufferSize let the size checks below prove that nothing is written
    // beyond the limit passed to convert.
    uint8_t buf[EmuStreamReader::kBufferSize + 16];
    int length = 0;
    PacketRtp first(buf, sizeof buf);
    // A version 1 record of 160 bytes with marker 1 comes out as a 12-byte RTP header plus the
    // payload, 172 bytes in all, with payload type 0 and class G711U. Its last payload byte sits
    // at offset 171.
    ASSERT_EQ(c.convert(*record(1, Bytes(160, 0xD5), 0, 1), buf, EmuStreamReader::kBufferSize, length), 1);
    EXPECT_EQ(length, 172);
    first.length = length;
    ASSERT_GE(first.parseHeader(), 0);
    EXPECT_EQ(first.payloadType, 0);
    EXPECT_TRUE(first.marker);
    EXPECT_EQ(first.ssrc, c.getSsrc());
    EXPECT_EQ(buf[171], 0xD5);
    EXPECT_EQ(c.getRecordedClass(), CAPCLASS_G711U);
    // The first packet's sequence number and timestamp are kept so the next version 1 record can
    // be checked against them.
    const uint16_t seq = first.sequenceNumber;
    const uint32_t ts = first.timestamp;

    ASSERT_EQ(c.convert(*record(1, Bytes(160, 0x11)), buf, EmuStreamReader::kBufferSize, length), 1);
    PacketRtp second(buf, sizeof buf);
    second.length = length;
    ASSERT_GE(second.parseHeader(), 0);
    EXPECT_EQ(second.sequenceNumber, static_cast<uint16_t>(seq + 1));
    // The timestamp advances by the previous payload length, 160, not by a fixed step.
    EXPECT_EQ(second.timestamp, ts + 160);
    EXPECT_EQ(second.ssrc, first.ssrc);
    EXPECT_FALSE(second.marker);

    // A version 3 record already holds a full RTP packet (payload type 109, sequence 7, timestamp
    // 90000). The converter copies it byte for byte and takes the class from the H264 format code.
    const Bytes rtp = rtpPacket(109, 7, 90000, 500);
    ASSERT_EQ(c.convert(*record(3, rtp, ZIDFormat::H264), buf, EmuStreamReader::kBufferSize, length), 1);
    EXPECT_EQ(length, static_cast<int>(rtp.size()));
    EXPECT_EQ(std::memcmp(buf, rtp.data(), rtp.size()), 0);
    EXPECT_EQ(c.getRecordedClass(), CAPCLASS_H264);

    // A version 2 record converts to nothing and clears the recorded class to 0.
    EXPECT_EQ(c.convert(*record(2, Bytes(20, 1)), buf, EmuStreamReader::kBufferSize, length), 0);
    EXPECT_EQ(c.getRecordedClass(), 0);

    // Records that do not fit the buffer write nothing.
    std::memset(buf, 0xEE, sizeof buf);
    // Counting the 12-byte header that version 1 gets, a 16001-byte version 3 record and a version
    // 1 record of 15989 + 12 = 16001 bytes are both refused. A version 1 record of 15988 + 12
    // bytes fills the buffer to exactly kBufferSize.
    EXPECT_EQ(c.convert(*record(3, Bytes(16001, 1), ZIDFormat::H264), buf, EmuStreamReader::kBufferSize, length),
              EmuRecordConverter::TOO_LARGE);
    EXPECT_EQ(c.convert(*record(1, Bytes(15989, 1)), buf, EmuStreamReader::kBufferSize, length),
              EmuRecordConverter::TOO_LARGE);
    // The 0xEE fill must survive both refusals, so a too-large record writes no partial data.
    EXPECT_TRUE(std::all_of(buf, buf + sizeof buf, [](uint8_t b) { return b == 0xEE; }));
    EXPECT_EQ(c.convert(*record(1, Bytes(15988, 1)), buf, EmuStreamReader::kBufferSize, length), 1);
    EXPECT_EQ(length, EmuStreamReader::kBufferSize);
    // The byte just past the limit is still 0xEE after a record that fits exactly.
    EXPECT_EQ(buf[EmuStreamReader::kBufferSize], 0xEE);
}

// classOfCodec maps each listed format code to a capability class. Codes with no class, including
// the G711A and H263 ZID formats and 0, give 0.
TEST(EmuRecordConverter, CodecClasses) {
    const struct {
        uint32_t code;
        int32_t cls;
    } cases[] = {
        {0x56503800, CAPCLASS_VP8},    {0x32343239, CAPCLASS_H263},   {0x33323637, CAPCLASS_AMR},
        {0x414D52FF, CAPCLASS_AMR},    {0x48323634, CAPCLASS_H264},   {0x4F505553, CAPCLASS_OPUS},
        {0x53313431, CAPCLASS_G7221C}, {0x53313432, CAPCLASS_G7221C}, {0x53313433, CAPCLASS_G7221C},
        {0x53373234, CAPCLASS_G7221},  {0x53373332, CAPCLASS_G7221},  {ZIDFormat::G711A, 0},
        {ZIDFormat::H263, 0},          {0, 0},
    };
    // The code is printed in hex on failure so the failing row can be found.
    for (const auto& c : cases) EXPECT_EQ(EmuRecordConverter::classOfCodec(c.code), c.cls) << std::hex << c.code;
}

// The indexes are the medium type from 0 to 3, then 1 for the "I" files and 2 for the "O" files,
// then 0 for ".zid" and 1 for ".rtp". The H.224 outgoing ".rtp" name, "_VH224O.rtp", is the one
// break in the pattern.
TEST(TlcMediumEmu, ChannelSuffixes) {
    const char* expected[4][2][2] = {
        {{"_AI.zid", "_AI.rtp"}, {"_AO.zid", "_AO.rtp"}},
        {{"_VI.zid", "_VI.rtp"}, {"_VO.zid", "_VO.rtp"}},
        {{"_VH239I.zid", "_VH239I.rtp"}, {"_VH239O.zid", "_VH239O.rtp"}},
        {{"_H224I.zid", "_H224I.rtp"}, {"_H224O.zid", "_VH224O.rtp"}},
    };
    for (int t = 0; t < 4; ++t)
        for (int k = 1; k <= 2; ++k)
            for (int a = 0; a < 2; ++a)
                EXPECT_STREQ(TlcMediumEmu::getChannelSuffix(t, k, a), expected[t][k - 1][a]) << t << k << a;
    // A medium type past 3, or a second index past 2, has no suffix and gives nullptr.
    EXPECT_EQ(TlcMediumEmu::getChannelSuffix(4, 1, 0), nullptr);
    EXPECT_EQ(TlcMediumEmu::getChannelSuffix(0, 3, 0), nullptr);
}

namespace {

// A medium of a call that is never started, counting its channel reports.
class CountingMedium : public TlcMediumEmu {
public:
    using TlcMediumEmu::TlcMediumEmu;
    // Each report only bumps its counter, and the counters are read with load(). onChannelRemoved
    // also forwards to TlcMediumEmu, so the base's removal handling still runs.
    std::atomic<int> connected{0}, disconnected{0}, removed{0};
    void onChannelConnected(TlcChannel*) override { ++connected; }
    void onChannelDisconnected(TlcChannel*) override { ++disconnected; }
    void onChannelRemoved(TlcChannel* c) override {
        ++removed;
        TlcMediumEmu::onChannelRemoved(c);
    }
};

struct LoneCall {
    // The call is created on the setup's endpoint but never started. Its base name is the prefix
    // that the channel suffixes are appended to when files are looked up.
    explicit LoneCall(EmuSetup& s, const std::string& baseName) : call(new TlcCallEmu(s.ep.get())) {
        call->setBaseName(baseName);
    }
    // Each call to this creates a new CountingMedium of the given TlcMedium type on the same call.
    UniRef<CountingMedium> medium(int type) { return UniRef<CountingMedium>(new CountingMedium(call.get(), type)); }
    UniRef<TlcCallEmu> call;
};

}  // namespace

// The transmitting channel of the H.224 medium falls back to "_VH224O.rtp";
// a second close reports nothing.
TEST(TlcMediumEmu, TransmittingChannels) {
    LoggersCapture logs({"libbranteltlc.TlcMedium"});
    EmuSetup s;
    // Only two empty files exist: the H.224 fallback name and the audio ".zid". Every other name
    // looked up below is absent.
    TempDir::write(s.path("demo_VH224O.rtp"), "");
    TempDir::write(s.path("demo_AO.zid"), "");
    LoneCall lone(s, "demo");
    UniRef<CountingMedium> h224 = lone.medium(TlcMedium::H224);
    // The H.224 medium first tries "demo_H224O.zid", logs it as not present, and then finds the
    // fallback ".rtp" file.
    UniRef<TlcOutChannel> out = h224->createOutChannel(nullptr);
    ASSERT_TRUE(out);
    EXPECT_EQ(static_cast<TlcOutChannelEmu*>(out.get())->getFile().fullPath(), s.path("demo_VH224O.rtp"));
    EXPECT_EQ(logs.count(s.path("demo_H224O.zid") + ": file not present."), 1) << logs.all();

    UniRef<CountingMedium> video = lone.medium(TlcMedium::VIDEO);
    // Video has neither its ".zid" nor its ".rtp" file. Both absences are logged and no out
    // channel is created.
    EXPECT_FALSE(video->createOutChannel(nullptr));
    EXPECT_EQ(logs.count("demo_VO.zid: file not present."), 1) << logs.all();
    EXPECT_EQ(logs.count("demo_VO.rtp: file not present."), 1);
    EXPECT_EQ(logs.count("Failed to create OUT channel for unknown medium type VIDEO."), 1);

    UniRef<CountingMedium> audio = lone.medium(TlcMedium::AUDIO);
    UniRef<TlcOutChannel> ao = audio->createOutChannel(nullptr);
    ASSERT_TRUE(ao);
    // An existing but empty ".zid" file is enough for the channel to open and reach CONNECTED.
    EXPECT_TRUE(ao->open());
    EXPECT_EQ(ao->getState(), TlcChannel::CONNECTED);
    ao->close();
    // The repeated close must leave every counter at 1, so closing an idle channel reports
    // nothing.
    ao->close();
    EXPECT_EQ(audio->connected.load(), 1);
    EXPECT_EQ(audio->disconnected.load(), 1);
    EXPECT_EQ(audio->removed.load(), 1);
    EXPECT_EQ(ao->getState(), TlcChannel::STATEIDLE);
    // The emulated medium reports fixed values: supported security modes 0x7FFFFFFF, negotiable
    // elements 7, and the requested bitrate echoed back.
    EXPECT_EQ(audio->getSupportedSecurityModes(), 0x7FFFFFFF);
    EXPECT_EQ(audio->getNegotiableElements(), 7);
    EXPECT_EQ(audio->sendBitrateRequest(384000), 384000);
}

// A version 3 record with a dynamic payload type renumbers the input set
// around it; a static one changes nothing but the recorded class.
TEST(TlcMediumEmu, PayloadTypesFollowTheRecording) {
    LoggersCapture logs({"libbranteltlc.TlcMedium"});
    EmuSetup s;
    LoneCall lone(s, "demo");
    UniRef<CountingMedium> video = lone.medium(TlcMedium::VIDEO);
    // The input set holds H263, H264 and VP8 in that order, and the payload type lists below
    // follow this order.
    UniRef<CapSet> set(new CapSet());
    for (int32_t cls : {CAPCLASS_H263, CAPCLASS_H264, CAPCLASS_VP8}) {
        UniRef<Capability> c(Capability::createByClass(cls));
        set->add(c.get());
    }
    video->setInputCapSet(set.get());
    // The reader passed with each record is bound to the same call and to the video medium type.
    EmuStreamReader reader(lone.call.get(), TlcMedium::VIDEO);
    auto payloadTypes = [&] {
        UniRef<CapSet> in = video->getInputCapSet();
        std::vector<int> pts;
        for (int i = 0; i < in->getCount(); ++i) pts.push_back(in->getAt(i)->getPayloadType());
        return pts;
    };

    // The H264 record carries dynamic payload type 109, so H264 takes 109. The other two are
    // numbered from 96 in set order, giving {96, 109, 97}.
    EXPECT_EQ(video->convertRecordedPacket(*record(3, rtpPacket(109, 1, 0, 100), ZIDFormat::H264), reader), 1);
    EXPECT_EQ(payloadTypes(), (std::vector<int>{96, 109, 97}));
    EXPECT_EQ(video->getInputCapability()->getClass(), CAPCLASS_H264);
    // VP8 arrives with 96 and takes that number, so H263 and H264 are renumbered 97 and 98. A
    // number given to one capability is not kept by another.
    EXPECT_EQ(video->convertRecordedPacket(*record(3, rtpPacket(96, 2, 0, 100), ZIDFormat::VP8), reader), 1);
    EXPECT_EQ(payloadTypes(), (std::vector<int>{97, 98, 96}));

    // Payload type 34 is static, so the numbers stay {97, 98, 96}. Only the recorded class and the
    // input capability switch to H263.
    EXPECT_EQ(video->convertRecordedPacket(*record(3, rtpPacket(34, 3, 0, 100), ZIDFormat::H263_2429), reader), 1);
    EXPECT_EQ(payloadTypes(), (std::vector<int>{97, 98, 96}));
    EXPECT_EQ(video->getRecordedClass(), CAPCLASS_H263);
    EXPECT_EQ(video->getInputCapability()->getClass(), CAPCLASS_H263);

    // A version 2 record and a 16100-byte version 3 record each convert to 0 and leave one log
    // line each.
    EXPECT_EQ(video->convertRecordedPacket(*record(2, Bytes(40, 0)), reader), 0);
    EXPECT_EQ(logs.count(": Unsupported ZID packet version."), 1) << logs.all();
    EXPECT_EQ(video->convertRecordedPacket(*record(3, Bytes(16100, 0), ZIDFormat::H264), reader), 0);
    EXPECT_EQ(logs.count("Skipping a recorded packet of 16100 bytes"), 1) << logs.all();
}

// Negotiation needs no peer: the proposed input set becomes what the
// emulated peer sends, and everything closes accepted.
TEST(TlcMediumEmu, NegotiationAcceptsEverything) {
    EmuSetup s;
    // An empty base name gives a call with no recordings, and the call still reaches CONNECTED.
    TlcCall* call = s.make("emu:");
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(waitFor([&] { return call->getState() == TlcCall::CALLSTATE_CONNECTED; }));
    UniRef<TlcMedium> audio = call->getAudioMedium();
    UniRef<CapSet> set(new CapSet());
    UniRef<Capability> g711(Capability::createByClass(CAPCLASS_G711A));
    set->add(g711.get());
    // The proposal holds only G711A, with direction RXTX.
    audio->proposeNegotiableState(TlcNegotiableMediumState(set.get(), TLC_MEDIUM_DIR_RXTX, g711.get()));
    call->negotiateProposed();
    // Negotiation has finished when the output set holds one capability and no proposal is still
    // active.
    ASSERT_TRUE(waitFor([&] {
        UniRef<CapSet> out = audio->getOutputCapSet();
        return out && out->getCount() == 1 && !audio->hasActiveProposal();
    }));
    EXPECT_EQ(audio->getOutputCapSet()->getAt(0)->getClass(), CAPCLASS_G711A);
    EXPECT_EQ(audio->getInputCapSet()->getAt(0)->getClass(), CAPCLASS_G711A);
}

// First records at 5000 (audio) and 5200 (video): the audio plays at once,
// the video 200 ms later, and every packet keeps its recorded spacing.
TEST(TlcCallEmuPlayer, RecordedTiming) {
    EmuSetup s;
    std::vector<Zid3Record> audio, video;
    // Audio records are 20 ms apart from 5000, with sequence i and timestamp 160 * i. Video
    // records are 40 ms apart from 5200, with timestamp steps of 3600.
    for (int i = 0; i < 20; ++i)
        audio.push_back({5000u + 20u * i, ZIDFormat::G711U, rtpPacket(0, static_cast<uint16_t>(i), 160u * i, 160)});
    for (int i = 0; i < 5; ++i)
        video.push_back({5200u + 40u * i, ZIDFormat::H264, rtpPacket(109, static_cast<uint16_t>(i), 3600u * i, 900)});
    // The last packet, well after the video's, still reaches the listener.
    audio.push_back({5600u, ZIDFormat::G711U, rtpPacket(0, 99, 0, 160)});
    writeZid3(s.path("t_AI.zid"), audio);
    writeZid3(s.path("t_VI.zid"), video);
    TlcCall* call = s.make("emu:t");
    ASSERT_NE(call, nullptr);
    // The call ends by itself once every stream has run out.
    ASSERT_TRUE(s.waitEnded(call));
    const auto a = s.listener(0).media[TlcMedium::AUDIO].packets.all();
    const auto v = s.listener(0).media[TlcMedium::VIDEO].packets.all();
    // The count is twenty regular audio records plus the late one with sequence 99, which must
    // arrive last.
    ASSERT_EQ(a.size(), 21u);
    EXPECT_EQ(a.back().sequenceNumber, 99);
    ASSERT_EQ(v.size(), 5u);
    // Each packet within a loaded machine's tolerance of its recorded time
    // (audio from 0 ms, video from 200 ms), measured from the packet that
    // came earliest against its own time.
    std::vector<std::pair<uint32_t, long>> all;
    // Only the first 20 audio packets enter the timing check. An audio packet with sequence n is
    // due 20 * n ms after the start, and a video packet 200 + 40 * n ms, since 5200 - 5000 = 200.
    for (size_t i = 0; i < 20; ++i) all.emplace_back(a[i].timeMs, 20L * a[i].sequenceNumber);
    for (size_t i = 0; i < v.size(); ++i) all.emplace_back(v[i].timeMs, 200L + 40L * v[i].sequenceNumber);
    expectOnTime(all);
    EXPECT_EQ(v[0].payloadType, 109);
}

// A record timed before the first one of the recording plays at once and
// the stream goes on: every record is delivered and the call ends itself.
TEST(TlcCallEmuPlayer, ARecordTimedBeforeTheFirstPlaysAtOnce) {
    EmuSetup s;
    std::vector<Zid3Record> audio;
    // The third record, at 4000, is earlier than the first one at 5000.
    const uint32_t times[] = {5000, 5020, 4000, 5060};
    for (uint16_t i = 0; i < 4; ++i) audio.push_back({times[i], ZIDFormat::G711U, rtpPacket(0, i, 160u * i, 160)});
    writeZid3(s.path("early_AI.zid"), audio);
    TlcCall* call = s.make("emu:early");
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(s.waitEnded(call));
    // Running out of recorded data ends the call with kDropEndOfStreams.
    EXPECT_EQ(call->getDisconnectMode(), TlcCallEmu::kDropEndOfStreams);
    std::vector<int> seqs;
    for (const Received& r : s.listener(0).media[TlcMedium::AUDIO].packets.all()) seqs.push_back(r.sequenceNumber);
    // Delivery keeps file order: the early record comes third, not first.
    EXPECT_EQ(seqs, (std::vector<int>{0, 1, 2, 3}));
}

// A version 1 recording plays as payload type 0 with consecutive numbers;
// a record of another version and one too large for the buffer are
// skipped.
TEST(TlcCallEmuPlayer, Version1AndSkippedRecords) {
    LoggersCapture logs({"libbranteltlc.TlcMedium"});
    EmuSetup s;
    Bytes file;
    // Four version 1 records, 20 ms apart from 100 and 160 bytes each, go into "v1_AI.zid".
    for (uint32_t i = 0; i < 4; ++i) appendZid1(file, 100 + 20 * i, 0, Bytes(160, 0xD5));
    writeBytes(s.path("v1_AI.zid"), file);

    // The second record's RTP packet is 16090 + 12 = 16102 bytes, too large for the buffer, and
    // the log below names that size.
    writeZid3(s.path("mix_VI.zid"), {{0, ZIDFormat::H264, rtpPacket(109, 1, 0, 100)},
                                     {10, ZIDFormat::H264, rtpPacket(109, 2, 0, 16090)},
                                     {20, ZIDFormat::H264, rtpPacket(109, 3, 0, 100)},
                                     {30, ZIDFormat::H264, rtpPacket(109, 4, 0, 100)},
                                     {200, ZIDFormat::H264, rtpPacket(109, 5, 0, 100)}});
    {
        // A ZID2 record between the first two.
        std::ifstream in(s.path("mix_VI.zid"), std::ios::binary);
        Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Bytes v2;
        // The inserted record starts with the ZID2 magic and tag, so the player reads it as a
        // version 2 record and logs it as unsupported.
        put32(v2, ZIDFormat::MAGIC_ZID2);
        put32(v2, ZIDFormat::TAG_VORL);
        put32(v2, ZIDFormat::H264);
        put32(v2, 5);
        put32(v2, 0);
        put32(v2, 4);
        put32(v2, 0xAABBCCDD);
        // 24 + 112 is the byte offset at which the second record starts in the file that writeZid3
        // produced.
        const size_t firstRecord = 24 + 112;
        all.insert(all.begin() + static_cast<long>(firstRecord), v2.begin(), v2.end());
        writeBytes(s.path("mix_VI.zid"), all);
    }
    // The version 1 recording plays on this first call and is seen by listener 0. The mixed one
    // plays on the second call and is seen by listener 1.
    TlcCall* call = s.make("emu:v1");
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(s.waitEnded(call));
    const auto a = s.listener(0).media[TlcMedium::AUDIO].packets.all();
    ASSERT_EQ(a.size(), 4u);
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].payloadType, 0);
        // 172 bytes is the 12-byte header the converter adds plus the 160-byte payload.
        EXPECT_EQ(a[i].length, 172);
        // Sequence numbers start wherever the converter chooses, but must rise by one per record.
        EXPECT_EQ(a[i].sequenceNumber, a[0].sequenceNumber + static_cast<int>(i));
    }

    TlcCall* mix = s.make("emu:mix");
    ASSERT_NE(mix, nullptr);
    ASSERT_TRUE(s.waitEnded(mix));
    EXPECT_EQ(logs.count(": Unsupported ZID packet version."), 1) << logs.all();
    EXPECT_EQ(logs.count("Skipping a recorded packet of 16102 bytes"), 1) << logs.all();
    std::vector<int> seqs;
    for (const Received& r : s.listener(1).media[TlcMedium::VIDEO].packets.all()) seqs.push_back(r.sequenceNumber);
    // Record 2 is skipped as too large and the version 2 record as unsupported. The rest arrive in
    // order, including record 5 at 200 ms.
    EXPECT_EQ(seqs, (std::vector<int>{1, 3, 4, 5}));
}

// A recording file that exists but cannot be read ends its stream at once.
TEST(TlcCallEmuPlayer, UnreadableFileEndsAtOnce) {
    LoggersCapture logs({"libbranteltlc.TlcCall"});
    EmuSetup s;
    // A directory under the ".zid" name passes the presence check, while reads from it fail.
    ASSERT_EQ(mkdir(s.path("bad_AI.zid").c_str(), 0700), 0);  // exists, but reads fail
    TlcCall* call = s.make("emu:bad");
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(s.waitEnded(call));
    // The audio channel is closed as at end of stream, exactly once, and no packet reaches the
    // listener.
    EXPECT_EQ(logs.count("End of stream: closing AUDIO channel."), 1) << logs.all();
    EXPECT_EQ(s.listener(0).media[TlcMedium::AUDIO].packets.count(), 0u);
    // The listener's joined summary must hold these exact channel state counts.
    EXPECT_NE(s.listener(0).joined().find("connected:2 disconnected:8 idle:0"), std::string::npos);
}

// sipp's A-law capture, turned into an rtpdump recording, plays with the
// capture's payload types, numbers and spacing.
TEST(TlcCallEmuPlayer, PlaysCapturedAudio) {
    // The capture comes from a system package. With fewer than 15 UDP datagrams the test is
    // skipped rather than failed.
    const std::string capture = "/usr/share/sip-tester/g711a.pcap";
    const auto datagrams = pcaptest::udpDatagrams(capture);
    if (datagrams.size() < 15) GTEST_SKIP() << "sip-tester's g711a.pcap is missing";
    std::vector<std::pair<uint32_t, Bytes>> packets;
    // Each datagram's time becomes ms since the first one, from microsecond timestamps: a datagram
    // 40000 us later gives 40.
    for (size_t i = 0; i < 15; ++i)
        packets.emplace_back(static_cast<uint32_t>((datagrams[i].timeUs - datagrams[0].timeUs) / 1000),
                             Bytes(datagrams[i].payload.begin(), datagrams[i].payload.end()));
    EmuSetup s;
    // The packets are written to a file under the ".rtp" suffix, so the player reads the capture
    // without any ".zid" file.
    writeBytes(s.path("sipp_AI.rtp"), rtpDump(packets));
    TlcCall* call = s.make("emu:sipp");
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(s.waitEnded(call));
    const auto got = s.listener(0).media[TlcMedium::AUDIO].packets.all();
    // At least 14 of the 15 packets must arrive. Each packet received is compared with the sent
    // packet of the same index.
    ASSERT_GE(got.size(), 14u);
    std::vector<std::pair<uint32_t, long>> times;
    for (size_t i = 0; i < got.size(); ++i) {
        // The sent bytes are parsed as RTP so that the delivered payload type, sequence number and
        // length can be compared field by field.
        PacketRtp sent(const_cast<uint8_t*>(packets[i].second.data()), static_cast<int>(packets[i].second.size()));
        sent.length = static_cast<int>(packets[i].second.size());
        ASSERT_GE(sent.parseHeader(), 0);
        EXPECT_EQ(got[i].payloadType, sent.payloadType);
        EXPECT_EQ(got[i].sequenceNumber, sent.sequenceNumber);
        EXPECT_EQ(got[i].length, sent.length);
        times.emplace_back(got[i].timeMs, static_cast<long>(packets[i].first));
    }
    expectOnTime(times);
}
