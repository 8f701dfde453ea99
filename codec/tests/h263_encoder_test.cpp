// The H.263 encoder over our kit stand-in: its raw stream and its RTP
// packets in both payload formats read by ffmpeg, ffprobe and tshark, our
// own decoder on the rebuilt stream, and the wrapper's configuration,
// controls, pacing and source end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <thread>

#include "../../base/tests/support/LogCapture.h"
#include "../../base/tests/support/TempDir.h"
#include "../../base/tests/support/Wait.h"
#include "../../net/tests/support/tls_support.h"
#include "base/streams/MemStream.h"
#include "codec/h263/DecoderH263DR.h"
#include "codec/h263/EncoderH263DR.h"
#include "codec/platform/H263RtpPacketizer.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"
#include "support/MemWriter.h"
#include "support/UdpPorts.h"
#include "support/frame_source.h"
#include "support/packet_sink.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace h264_test;
using Packets = std::vector<Bytes>;

namespace {

// libavcodec's H.263 coder of kind id at CIF, opened at openRate, coding
// smoothly moving pictures; before picture `change` the open context's bit
// rate is set to laterRate. The bit/s of pictures [from, to) and the number
// of intra pictures.
std::pair<double, int> libavcodecRate(AVCodecID id, int openRate, int laterRate, int change, int from, int to) {
    // If the encoder or any allocation is missing, the coding block is skipped and the result is 0
    // bit/s with no intra pictures.
    const AVCodec* codec = avcodec_find_encoder(id);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    long bytes = 0;
    int intra = 0;
    if (ctx && frame && packet) {
        ctx->width = 352;
        ctx->height = 288;
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx->time_base = {1001, 30000};
        ctx->framerate = {30000, 1001};
        // A GOP of 600 keeps any coder-chosen intra picture out of the 120 coded here, so the
        // intra count shows only the first picture or a reopening. Without B frames and on one
        // thread, each frame's packet comes out before the next frame is sent.
        ctx->gop_size = 600;
        ctx->max_b_frames = 0;
        ctx->thread_count = 1;
        ctx->bit_rate = openRate;
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = 352;
        frame->height = 288;
        if (avcodec_open2(ctx, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0) {
            for (int n = 0; n < to; ++n) {
                // This changes bit_rate on the already open context, which is the case the caller
                // tests.
                if (n == change) ctx->bit_rate = laterRate;
                const Bytes picture = makeI420(352, 288, n);
                if (av_frame_make_writable(frame) < 0) break;
                // This copies the packed I420 picture plane by plane: 288 rows of 352 luma, then
                // 144 rows of 176 for each chroma plane. at walks the packed source, and linesize
                // allows padded destination rows.
                for (int plane = 0, w = 352, h = 288, at = 0; plane < 3; ++plane, w = 176, h = 144)
                    for (int y = 0; y < h; ++y, at += w)
                        std::memcpy(frame->data[plane] + y * frame->linesize[plane], picture.data() + at, size_t(w));
                frame->pts = n;
                if (avcodec_send_frame(ctx, frame) < 0) break;
                // All ready packets are drained, counting key frames. Only bytes from picture
                // `from` on count toward the rate.
                while (avcodec_receive_packet(ctx, packet) == 0) {
                    if (packet->flags & AV_PKT_FLAG_KEY) ++intra;
                    if (n >= from) bytes += packet->size;
                    av_packet_unref(packet);
                }
            }
        }
    }
    avcodec_free_context(&ctx);
    av_frame_free(&frame);
    av_packet_free(&packet);
    // The rate is the bits of the counted pictures times 30000 / 1001 pictures per second, divided
    // by the count. For example, 48000 bytes over 60 pictures gives about 191808 bit/s.
    return {bytes * 8.0 * 30000.0 / 1001.0 / (to - from), intra};
}

EncoderVideoParamsH263 params(int w, int h, int payloadFormat, const char* annexes = "") {
    EncoderVideoParamsH263 p;
    p.width = w;
    p.height = h;
    p.frameRate = 30;
    p.payloadFormat = payloadFormat;
    p.maxPacketSize = 1250;
    p.searchRange = 16;
    // Fixed fine quantisers: good pictures and long GOBs.
    p.rateControl = 0;
    p.quantizers[0] = {1, 4};
    p.quantizers[1] = {1, 4};
    // Each letter of annexes is set as a one-letter annex name.
    for (const char* c = annexes; *c; ++c) p.setAnnex(std::string(1, *c).c_str(), true);
    return p;
}

struct Coded {
    Packets packets;
    Bytes raw;
    // grabbed is run's return value, served is the frames the source handed out, and ms is the
    // wall time of the run.
    int grabbed = 0;
    int served = 0;
    long ms = 0;
};

// Codes `pictures` source frames with kit pacing until the source ends;
// hook runs before each source frame.
Coded encode(const EncoderVideoParamsH263& p, int pictures,
           std::function<void(EncoderH263DR&, int)> hook = nullptr) {
    UniRef<TestFrameSource> src(new TestFrameSource(p.width, p.height));
    src->limit = pictures;
    UniRef<PacketSink> sink(new PacketSink);
    UniRef<MemWriter> writer(new MemWriter);
    UniRef<EncoderH263DR> enc(new EncoderH263DR(src.get(), writer.get(), sink.get(), p));
    // The hook sees the encoder and the source frame index just before that frame is served, so
    // controls can be changed between pictures.
    if (hook) src->beforeFrame = [&](int i) { hook(*enc, i); };
    Coded r;
    const auto start = std::chrono::steady_clock::now();
    // run(0) goes on until the source ends, after `limit` frames.
    r.grabbed = enc->run(0);
    r.ms = msSince(start);
    r.packets = sink->packets();
    r.raw = writer->bytes;
    r.served = src->served();
    return r;
}

struct Rfc2190Header {
    bool modeB;
    int sbit, ebit, src, inter;
    int quant = 0, gobn = 0, mba = 0;
    int size;
};

Rfc2190Header rfc2190Of(const Bytes& packet) {
    // The payload header is read after a 12-byte RTP header. A set F bit (top bit) means mode B
    // with an 8-byte header; otherwise this takes it as mode A with 4 bytes. SBIT and EBIT are
    // bits 5 to 3 and 2 to 0 of the first byte, and SRC is the top three bits of the second.
    const uint8_t* h = packet.data() + 12;
    Rfc2190Header r{};
    r.modeB = h[0] & 0x80;
    r.sbit = (h[0] >> 3) & 7;
    r.ebit = h[0] & 7;
    r.src = h[1] >> 5;
    if (!r.modeB) {
        r.inter = (h[1] >> 4) & 1;
        r.size = 4;
    } else {
        r.quant = h[1] & 0x1F;
        r.gobn = h[2] >> 3;
        r.mba = ((h[2] & 7) << 6) | (h[3] >> 2);
        r.inter = h[4] >> 7;
        r.size = 8;
    }
    return r;
}

// The elementary stream the packets carry.
Bytes rebuild(const Packets& packets, bool rfc2190) {
    Bytes out;
    for (const Bytes& p : packets) {
        if (rfc2190) {
            const Rfc2190Header h = rfc2190Of(p);
            const uint8_t* d = p.data() + 12 + h.size;
            size_t n = p.size() - 12 - size_t(h.size);
            // With SBIT set, the first payload byte shares a byte with the previous packet's last
            // one. The previous packet's top SBIT bits are kept, and the rest comes from the new
            // byte. For example, with SBIT 3, keep is 0xE0.
            if (h.sbit && !out.empty() && n > 0) {
                const uint8_t keep = uint8_t(0xFF << (8 - h.sbit));
                out.back() = uint8_t((out.back() & keep) | (d[0] & ~keep));
                ++d;
                --n;
            }
            out.insert(out.end(), d, d + n);
        } else {
            // In the RFC 2429 branch, a set P bit (0x04 in the first header byte) means the two
            // zero bytes of a start code were left out, so they are put back. The payload is taken
            // from byte 14, with no extra picture header, as these packets carry none.
            if (p[12] & 0x04) out.insert(out.end(), {0, 0});
            out.insert(out.end(), p.begin() + 14, p.end());
        }
    }
    return out;
}

struct Decoded {
    std::vector<Bytes> pictures;
    std::vector<int> widths, types;
    int annex = 0;
};

Decoded decodeOurs(const Bytes& stream) {
    UniRef<ReaderMem> reader(new ReaderMem(stream.data(), int(stream.size())));
    UniRef<DecoderH263DR> dec(new DecoderH263DR(reader.get()));
    UniRef<UniImgBuffer> buf(new UniImgBuffer());
    Decoded d;
    // Results other than 1, such as -2 for a refused picture, are skipped. -1 ends the loop.
    for (int r; (r = dec->getFrame(buf.get(), PixelFormat::I420)) != -1;) {
        if (r != 1) continue;
        d.pictures.emplace_back(buf->getData(), buf->getData() + buf->getLength());
        d.widths.push_back(buf->getWidth());
        d.types.push_back(dec->getLastFrameType());
    }
    // The codec flags are read after the whole stream, so they cover every picture decoded.
    d.annex = dec->getCodecFlags();
    return d;
}

double psnrOf(const Bytes& a, const Bytes& b) {
    // A size mismatch gives 0 dB, so the callers' PSNR checks fail on a wrongly sized picture.
    return a.size() == b.size() ? psnr(a.data(), b.data(), a.size()) : 0.0;
}

bool toolUsable(const char* tool) {
    int code = -1;
    tls_test::runCommand({"timeout", "20", tool, "-version"}, &code);
    return code == 0;
}

// Byte 0 must be 0x80: RTP version 2 with no padding, extension or CSRCs. Payload type 34 is
// H.263, and sequence numbers must run on by one, mod 65536.
void checkRtpHeaders(const Packets& packets, int maxPacket, uint32_t step) {
    ASSERT_FALSE(packets.empty());
    uint32_t lastStamp = timestampOf(packets[0]);
    for (size_t i = 0; i < packets.size(); ++i) {
        const Bytes& p = packets[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(p[0], 0x80);
        EXPECT_EQ(p[1] & 0x7F, 34);
        EXPECT_LE(int(p.size()), maxPacket);
        EXPECT_EQ(seqOf(p), uint16_t(seqOf(packets[0]) + i));
        // The timestamp is the same within a picture. It moves on by step only at the packet after
        // a marker, which is the first packet of the next picture.
        if (i > 0 && markerOf(packets[i - 1])) {
            EXPECT_EQ(timestampOf(p) - lastStamp, step);
            lastStamp = timestampOf(p);
        } else {
            EXPECT_EQ(timestampOf(p), lastStamp);
        }
    }
    EXPECT_TRUE(markerOf(packets.back()));
}

}  // namespace

TEST(H263EncoderConfig, RecordFillsTheKitConfiguration) {
    struct Case {
        int32_t payload;
        int32_t packetization;
    } cases[] = {{2190, 0}, {2429, 1}, {0, 2}, {1234, 0}};
    for (const Case& c : cases) {
        EncoderVideoParamsH263 p;
        p.payloadFormat = c.payload;
        EXPECT_EQ(H263EncConfig::fromParams(p).packetization, c.packetization) << c.payload;
    }

    EncoderVideoParamsH263 p;
    p.frameRate = 14.5;
    p.rateControl = 1;
    p.bitrate = 256000;
    p.maxAge = 0;
    p.quantizers[1] = {1, 6};
    p.quantizers[2] = {1, 20};
    for (const char* a : {"T", "D", "G", "F"}) p.setAnnex(a, true);
    H263EncConfig c = H263EncConfig::fromParams(p);
    // Of the letters set, only D, F and T are carried, in that order, so G is not kept. The 14.5
    // rate is carried as 15.
    EXPECT_STREQ(c.annexes, "DFT");
    EXPECT_EQ(c.frameRate, 15);
    EXPECT_EQ(c.bitrate, 256000);
    EXPECT_EQ(c.quantLowest, 6);
    EXPECT_EQ(c.quantHighest, 20);
    EXPECT_EQ(c.intraQuant, 11);
    EXPECT_EQ(c.maxAge, 132);
    EXPECT_EQ(c.syncInterval, 1);

    // With rate control off, the record carries no bitrate, and its quantiser fields take the
    // values fromParams gives for fixedIntra.
    p.rateControl = 0;
    p.fixedIntra = 1;
    c = H263EncConfig::fromParams(p);
    EXPECT_EQ(c.bitrate, 0);
    EXPECT_EQ(c.intraQuant, 31);
    EXPECT_EQ(c.interQuant, 6);
    EXPECT_EQ(c.quantLowest, 4);
}

TEST(H263EncoderConfig, AnnexMaskLimitsAndLogTexts) {
    LogCapture log("Encoder.H263");
    {
        UniRef<EncoderH263DR> enc(new EncoderH263DR(nullptr, nullptr, nullptr, params(176, 144, 2190, "DFT")));
        // Each annex letter maps to bit (letter - 1) % 32. 'D' gives 3, 'F' gives 5 and 'T' gives
        // 19.
        EXPECT_EQ(enc->getCodecFlags(), (1 << 3) | (1 << 5) | (1 << 19));
        EXPECT_EQ(enc->getCodecVersion(), 812861);
        EXPECT_STREQ(enc->getVendor(), "Vorlix_DR");
        EXPECT_EQ(enc->getMaxMotionVectorSearchRange(), 32);
        EXPECT_EQ(enc->getMotionVectorSearchRange(), 16);
        EXPECT_EQ(enc->setMotionVectorSearchRange(8), 1);
        EXPECT_EQ(enc->getMotionVectorSearchRange(), 8);
    }
    // The log must show the constructor's entry line, and the destructor's once the block's
    // encoder is destroyed.
    EXPECT_TRUE(log.appender().contains("Entering EncoderH263DR"));
    EXPECT_TRUE(log.appender().contains("Entering ~EncoderH263DR"));

    // Annex E cannot be coded: the whole mask goes.
    UniRef<EncoderH263DR> enc(new EncoderH263DR(nullptr, nullptr, nullptr, params(176, 144, 2190, "DE")));
    EXPECT_EQ(enc->getCodecFlags(), 0);
    EXPECT_EQ(enc->getMaxMotionVectorSearchRange(), 32);
    EXPECT_TRUE(log.appender().contains(
        "ERROR|Encoder_H263_Vorlix_DR: Failed to set encoder annexes \"Annex E (syntax-based arithmetic coding) is not "
        "available\"."));

    // Payload format 0 with no payload writer is only logged. The 2000x1200 size is clamped to
    // 1920x1088, and the search range limit here is 16.
    UniRef<EncoderH263DR> plain(new EncoderH263DR(nullptr, nullptr, nullptr, params(2000, 1200, 0)));
    EXPECT_EQ(plain->getMaxMotionVectorSearchRange(), 16);
    int w = 0, h = 0;
    EXPECT_TRUE(plain->getFrameSize(w, h));
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1088);
    EXPECT_TRUE(log.appender().contains("Encoding width (2000) too high. Limiting to 1920."));
    EXPECT_TRUE(log.appender().contains("Encoding height (1200) too high. Limiting to 1088."));
    EXPECT_TRUE(log.appender().contains("Encoder_H263_Vorlix_DR: Payload writer is NULL and no packetization specified."));

    EncoderVideoParamsH263 odd = params(100, 90, 2190);
    UniRef<EncoderH263DR> bad(new EncoderH263DR(nullptr, nullptr, nullptr, odd));
    EXPECT_TRUE(log.appender().contains("Failed to configure encoder options: picture size 100x90 cannot be coded"));

    // Sizes: the largest accepted, one past it and sizes libavcodec refuses.
    struct SizeCase {
        int w, h;
        bool ok;
    } sizes[] = {{1920, 1088, true}, {1921, 1088, false}, {1920, 1089, false}, {352, 288, true},
                 {320, 240, true}, {322, 240, false}, {12, 12, false}};
    // These sizes go through setFrameSize on the encoder built with annexes "DE": 1920x1088 is the
    // largest accepted, one more in either direction is refused, and so are 322x240 and 12x12.
    for (const SizeCase& s : sizes) EXPECT_EQ(enc->setFrameSize(s.w, s.h), s.ok) << s.w << "x" << s.h;
}

TEST(H263EncoderConfig, QuantizerKindsFollowTheRealTimeFlag) {
    EncoderVideoParamsH263 p = params(176, 144, 2190);
    p.realTime = 1;
    UniRef<EncoderH263DR> rt(new EncoderH263DR(nullptr, nullptr, nullptr, p));
    // With realTime set, kinds 0 and 8 are accepted and set intraQuant and interQuant from the
    // second argument, and kind 2 is refused. Without it, kind 8 is refused, and kind 0 sets the
    // lowest and highest quantisers from the second and third arguments.
    EXPECT_TRUE(rt->setQuantizer(0, 7, 0));
    EXPECT_TRUE(rt->setQuantizer(8, 9, 0));
    EXPECT_FALSE(rt->setQuantizer(2, 5, 6));
    EXPECT_EQ(rt->getConfig().intraQuant, 7);
    EXPECT_EQ(rt->getConfig().interQuant, 9);

    p.realTime = 0;
    UniRef<EncoderH263DR> kit(new EncoderH263DR(nullptr, nullptr, nullptr, p));
    EXPECT_FALSE(kit->setQuantizer(8, 9, 0));
    EXPECT_TRUE(kit->setQuantizer(0, 3, 12));
    EXPECT_EQ(kit->getConfig().quantLowest, 3);
    EXPECT_EQ(kit->getConfig().quantHighest, 12);
    // setFramerate returns the rate now in use.
    EXPECT_DOUBLE_EQ(kit->setFramerate(15), 15);
}

// Each packetisation: packets of the format (or the raw stream), whole
// headers, sizes within the limit, and our decoder on the rebuilt stream.
TEST(H263EncoderOutput, PacketisationModes) {
    struct Case {
        int payload;
        const char* annexes;
        int w, h;
    } cases[] = {{2190, "", 352, 288}, {2190, "DF", 352, 288}, {2429, "", 352, 288}, {2429, "DFIJST", 320, 240},
                 {0, "", 176, 144}};
    constexpr int kPictures = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.payload) + c.annexes);
        const Coded r = encode(params(c.w, c.h, c.payload, c.annexes), kPictures);
        Bytes stream;
        if (c.payload == 0) {
            EXPECT_TRUE(r.packets.empty());
            EXPECT_EQ(r.grabbed, kPictures);  // the raw mode stops at the source's end
            stream = r.raw;
        } else {
            EXPECT_TRUE(r.raw.empty());
            // The picture in hand when the source ended still goes out.
            EXPECT_EQ(r.grabbed, kPictures + 1);
            // H.263+ pictures come without macroblock records: a GOB
            // longer than a packet goes out whole in RFC 2190.
            const bool wholeGobs = c.payload == 2190 && *c.annexes;
            // Headers are whole, the payload type is 34, and the step is 3003 ticks per picture:
            // 90000 * 1001 / 30000 at 29.97 pictures per second.
            checkRtpHeaders(r.packets, wholeGobs ? 1 << 16 : 1250, 3003);
            int modeB = 0, pictureStarts = 0;
            bool start = true;
            for (const Bytes& p : r.packets) {
                if (c.payload == 2190) {
                    const Rfc2190Header h = rfc2190Of(p);
                    modeB += h.modeB;
                    if (start) {
                        EXPECT_FALSE(h.modeB);
                        EXPECT_EQ(h.inter, pictureStarts > 0 ? 1 : 0);
                    }
                } else if (start) {
                    EXPECT_EQ(p[12], 0x04);  // P set at the picture start code
                    // After the two left-out zero bytes, the payload begins with the rest of the
                    // picture start code.
                    EXPECT_EQ(p[14] & 0xFC, 0x80);
                }
                // pictureStarts counts first packets. start becomes true after each marker.
                pictureStarts += start;
                start = markerOf(p);
            }
            EXPECT_EQ(pictureStarts, kPictures + 1);
            // Baseline CIF at a fine quantiser has GOBs longer than a packet.
            if (c.payload == 2190 && !*c.annexes) {
                EXPECT_GT(modeB, 0);
            }
            // The packets are rebuilt into an elementary stream so our decoder can read the
            // packetised cases too.
            stream = rebuild(r.packets, c.payload == 2190);
        }
        const Decoded d = decodeOurs(stream);
        ASSERT_GE(d.pictures.size(), size_t(kPictures));
        for (int i = 0; i < kPictures; ++i)
            EXPECT_GT(psnrOf(d.pictures[size_t(i)], TestFrameSource::pictureFor(c.w, c.h, i)), 34.0) << i;
        EXPECT_EQ(d.types[0], 1);
        EXPECT_EQ(d.types[1], 8);
        // Each annex letter must come back as flag bit (letter - 1) % 32 in the decoder's codec
        // flags.
        for (const char* a = c.annexes; *a; ++a) EXPECT_TRUE(d.annex & (1 << ((*a - 1) % 32))) << *a;
    }
}

TEST(H263EncoderOutput, FfprobeAndFfmpegReadTheRawStream) {
    if (!toolUsable("ffprobe") || !toolUsable("ffmpeg")) GTEST_SKIP() << "ffmpeg is not usable here";
    struct Case {
        int w, h;
        const char* annexes;
    } cases[] = {{176, 144, ""}, {352, 288, "DFT"}, {320, 240, ""}};
    constexpr int kPictures = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + c.annexes);
        const Coded r = encode(params(c.w, c.h, 0, c.annexes), kPictures);
        TempDir dir;
        tls_test::writeFile(dir / "out.263", std::string(r.raw.begin(), r.raw.end()));
        int code = -1;
        const std::string probe =
            tls_test::runCommand({"timeout", "30", "ffprobe", "-v", "error", "-show_entries",
                                  "stream=codec_name,width,height", "-of", "csv=p=0", dir / "out.263"},
                                 &code);
        EXPECT_EQ(code, 0);
        // Only ffprobe's first output line is compared, in the form "h263,width,height".
        EXPECT_EQ(probe.substr(0, probe.find('\n')), "h263," + std::to_string(c.w) + "," + std::to_string(c.h));
        tls_test::runCommand({"timeout", "30", "ffmpeg", "-loglevel", "error", "-y", "-f", "h263", "-i", dir / "out.263",
                              "-f", "rawvideo", "-pix_fmt", "yuv420p", dir / "dec.yuv"},
                             &code);
        ASSERT_EQ(code, 0);
        const std::string dec = tls_test::readFile(dir / "dec.yuv");
        const size_t n = size_t(c.w) * c.h * 3 / 2;
        // ffmpeg's decode must hold exactly kPictures pictures, one for each source frame.
        ASSERT_EQ(dec.size(), n * kPictures);
        for (int i = 0; i < kPictures; ++i) {
            const Bytes theirs(dec.begin() + long(n * size_t(i)), dec.begin() + long(n * size_t(i + 1)));
            EXPECT_GT(psnrOf(theirs, TestFrameSource::pictureFor(c.w, c.h, i)), 34.0) << i;
        }
    }
}

TEST(H263EncoderOutput, FfmpegDecodesOurRtpFromAnSdpFile) {
    if (!toolUsable("ffmpeg")) GTEST_SKIP() << "ffmpeg is not usable here";
    struct Case {
        int payload;
        const char* annexes;
        const char* rtpmap;
        // RFC 2190 uses static payload type 34 as H263. RFC 2429 uses dynamic type 96 mapped to
        // H263-1998.
        int pt;
    } cases[] = {{2190, "", "H263/90000", 34}, {2429, "DF", "H263-1998/90000", 96}};
    constexpr int kPictures = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rtpmap);
        Coded r = encode(params(352, 288, c.payload, c.annexes), kPictures);
        // The sending stage sets the negotiated payload type.
        for (Bytes& p : r.packets) p[1] = uint8_t((p[1] & 0x80) | c.pt);
        // ffmpeg hands a picture on when the next begins.
        const int pictures = kPictures - 1;
        TempDir dir;
        // As in the H.261 test, ffmpeg receives from a free port pair named in the SDP, in its own
        // thread, and the send loop stops once it exits.
        const int port = udp_test::freePortPair();
        ASSERT_GT(port, 0);
        tls_test::writeFile(dir / "rx.sdp", "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=h263\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                            "m=video " + std::to_string(port) + " RTP/AVP " + std::to_string(c.pt) +
                                                "\r\na=rtpmap:" + std::to_string(c.pt) + " " + c.rtpmap + "\r\n");
        std::atomic<bool> done{false};
        int code = -1;
        std::string out;
        std::thread rx([&] {
            out = tls_test::runCommand({"timeout", "30", "ffmpeg", "-loglevel", "error", "-y", "-protocol_whitelist",
                                        "file,udp,rtp", "-analyzeduration", "200000", "-i", dir / "rx.sdp", "-vsync", "0",
                                        "-frames:v", std::to_string(pictures), "-f", "rawvideo", "-pix_fmt", "yuv420p",
                                        dir / "rx.yuv"},
                                       &code);
            done = true;
        });
        const bool listening = waitFor([&] { return done || udp_test::rtpPairHeld(port); }, 20000);
        const int tx = udp_test::bindUdp(0);
        for (const Bytes& p : r.packets) {
            if (done) break;
            udp_test::sendTo(tx, port, p);
            // Let a loaded machine's ffmpeg drain its socket between pictures.
            if (markerOf(p)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        close(tx);
        rx.join();
        if (!listening) GTEST_SKIP() << "ffmpeg cannot receive RTP here: " << out;
        // A test running beside this one may take the free pair before ffmpeg binds it.
        if (out.find("Address already in use") != std::string::npos) GTEST_SKIP() << "port taken meanwhile: " << out;
        // Any other failure of ffmpeg fails the test, with its output.
        ASSERT_EQ(code, 0) << out;
        const std::string theirs = tls_test::readFile(dir / "rx.yuv");
        const size_t n = 352 * 288 * 3 / 2;
        // Exactly pictures - 1 CIF pictures must arrive, each within 34 dB of the source picture
        // of the same index.
        ASSERT_EQ(theirs.size(), n * size_t(pictures));
        for (int i = 0; i < pictures; ++i) {
            const Bytes pic(theirs.begin() + long(n * size_t(i)), theirs.begin() + long(n * size_t(i + 1)));
            EXPECT_GT(psnrOf(pic, TestFrameSource::pictureFor(352, 288, i)), 34.0) << i;
        }
    }
}

TEST(H263EncoderOutput, TsharkReadsThePayloadHeaders) {
    if (!toolUsable("tshark") || !toolUsable("text2pcap")) GTEST_SKIP() << "tshark is not usable here";
    struct Case {
        int payload;
        std::vector<std::string> fields;
    } cases[] = {{2190, {"rfc2190.ftype", "rfc2190.sbit", "rfc2190.ebit", "rfc2190.srcformat", "rfc2190.picture_coding_type",
                         "rfc2190.quant", "rfc2190.gobn", "rfc2190.mba"}},
                 {2429, {"h263p.p", "h263p.v", "h263p.plen", "h263p.pebit"}}};
    auto flag = [](const std::string& s) { return s == "1" || s == "True" ? 1 : 0; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        // Three CIF pictures coded at fine quantisers give packets of both RFC 2190 modes.
        const Coded r = encode(params(352, 288, c.payload), 3);
        TempDir dir;
        std::ostringstream hex;
        for (const Bytes& p : r.packets) {
            for (size_t i = 0; i < p.size(); ++i) {
                if (i % 16 == 0) hex << (i ? "\n" : "") << std::hex << std::setw(6) << std::setfill('0') << i;
                hex << ' ' << std::hex << std::setw(2) << std::setfill('0') << int(p[i]);
            }
            hex << "\n";
        }
        tls_test::writeFile(dir / "rtp.txt", hex.str());
        int code = -1;
        std::string out = tls_test::runCommand({"timeout", "30", "text2pcap", "-q", "-4", "127.0.0.1,127.0.0.1", "-u",
                                                "40000,40002", dir / "rtp.txt", dir / "rtp.pcap"},
                                               &code);
        ASSERT_EQ(code, 0) << out;
        std::vector<std::string> args = {"timeout", "60", "tshark", "-n", "-r", dir / "rtp.pcap", "-d", "udp.port==40002,rtp"};
        // Our packets still carry type 34, so for RFC 2429 tshark is told to dissect that type
        // with its H.263+ dissector.
        if (c.payload == 2429) args.insert(args.end(), {"-d", "rtp.pt==34,h263p"});
        args.insert(args.end(), {"-T", "fields", "-E", "separator=,", "-e", "rtp.p_type"});
        for (const std::string& f : c.fields) args.insert(args.end(), {"-e", f});
        args.insert(args.end(), {"-e", "_ws.malformed"});
        out = tls_test::runCommand(args, &code);
        ASSERT_EQ(code, 0) << out;
        std::istringstream lines(out);
        std::string line;
        size_t i = 0;
        int modeB = 0;
        while (std::getline(lines, line) && i < r.packets.size()) {
            // Lines for other payload types are tshark's own notices and are skipped without
            // advancing i.
            if (line.rfind("34,", 0) != 0) continue;
            const Bytes& p = r.packets[i++];
            SCOPED_TRACE(line);
            std::vector<std::string> f;
            std::stringstream ls(line);
            for (std::string x; std::getline(ls, x, ',');) f.push_back(x);
            // f holds the payload type, the case's fields and _ws.malformed. Resizing to fields +
            // 2 keeps a dropped trailing empty field indexable.
            f.resize(c.fields.size() + 2);
            EXPECT_TRUE(f.back().empty()) << "malformed";
            if (c.payload == 2190) {
                const Rfc2190Header h = rfc2190Of(p);
                EXPECT_EQ(flag(f[1]), h.modeB);
                EXPECT_EQ(std::stoi(f[2]), h.sbit);
                EXPECT_EQ(std::stoi(f[3]), h.ebit);
                // Source format 3 is what tshark reports for these CIF packets.
                EXPECT_EQ(std::stoi(f[4]), 3);  // CIF
                EXPECT_EQ(flag(f[5]), h.inter);
                if (h.modeB) {
                    ++modeB;
                    EXPECT_EQ(std::stoi(f[6]), h.quant);
                    EXPECT_EQ(std::stoi(f[7]), h.gobn);
                    // tshark 4.0 takes the address from the wrong bits
                    // (mask 0x3FE0 over the GOBN and MBA bytes).
                    EXPECT_EQ(std::stoi(f[8]), ((p[14] << 8 | p[15]) & 0x3FE0) >> 5);
                    EXPECT_EQ(((p[14] & 7) << 6) | (p[15] >> 2), h.mba);
                }
            } else {
                // The P flag must match bit 0x04 of the first header byte. V, PLEN and PEBIT must
                // all be 0.
                EXPECT_EQ(flag(f[1]), (p[12] & 0x04) ? 1 : 0);
                EXPECT_EQ(flag(f[2]), 0);
                EXPECT_EQ(std::stoi(f[3]), 0);
                EXPECT_EQ(std::stoi(f[4]), 0);
            }
        }
        EXPECT_EQ(i, r.packets.size()) << out;
        if (c.payload == 2190) {
            EXPECT_GT(modeB, 0);
        }
    }
}

TEST(H263EncoderControls, SizeChangeArrivesWithAnIntraPicture) {
    constexpr int kPictures = 8;
    // The hook asks for CIF while QCIF source frame 3 is served.
    const Coded r = encode(params(176, 144, 2429), kPictures, [](EncoderH263DR& enc, int i) {
        if (i == 3) {
            EXPECT_TRUE(enc.setFrameSize(352, 288));
        }
    });
    // The 2429 packets are rebuilt and decoded, and the width of each decoded picture is checked.
    const Decoded d = decodeOurs(rebuild(r.packets, false));
    ASSERT_GE(d.widths.size(), size_t(kPictures));
    // Requested while picture 3 was grabbed: its packets carry the request,
    // picture 4 is the first at the new size, intra.
    for (int i = 0; i < kPictures; ++i) EXPECT_EQ(d.widths[size_t(i)], i < 4 ? 176 : 352) << i;
    EXPECT_EQ(d.types[3], 8);
    EXPECT_EQ(d.types[4], 1);
    EXPECT_EQ(d.types[5], 8);
}

TEST(H263EncoderControls, IntraRequestAndFrameRate) {
    constexpr int kPictures = 10;
    const Coded r = encode(params(176, 144, 2190), kPictures, [](EncoderH263DR& enc, int i) {
        // At 15 pictures per second each picture takes two source frames.
        if (i == 0) enc.setFramerate(15);  // two source frames per picture from the next one
        if (i == 5) enc.requestIntraFrame();
    });
    std::vector<int> inter;
    std::vector<uint32_t> stamps;
    bool start = true;
    for (const Bytes& p : r.packets) {
        if (start) {
            inter.push_back(rfc2190Of(p).inter);
            stamps.push_back(timestampOf(p));
        }
        start = markerOf(p);
    }
    // Source frames 0, 1-2, 3-4, 5-6 (the request lands in this picture),
    // 7-8, 9 and the end.
    ASSERT_GE(inter.size(), 5u);
    EXPECT_EQ(inter[0], 0);
    EXPECT_EQ(inter[1], 1);
    EXPECT_EQ(inter[2], 1);
    EXPECT_EQ(inter[3], 0);
    EXPECT_EQ(inter[4], 1);
    // From the third picture on, each picture spans two source frames, so consecutive stamps
    // differ by 2 * 3003 ticks.
    for (size_t i = 2; i < stamps.size(); ++i) EXPECT_EQ(stamps[i] - stamps[i - 1], 2u * 3003) << i;
    // All ten source frames are taken, even though fewer pictures are coded.
    EXPECT_EQ(r.served, kPictures);
    // The kit paces on its clock: five intervals of two ticks at 29.97 per
    // second, less the part of the first tick already gone.
    EXPECT_GE(r.ms, 290);
}

TEST(H263EncoderControls, RealTimePacingAndStop) {
    EncoderVideoParamsH263 p = params(176, 144, 2190);
    p.realTime = 1;
    UniRef<TestFrameSource> src(new TestFrameSource(176, 144));
    UniRef<PacketSink> sink(new PacketSink);
    UniRef<EncoderH263DR> enc(new EncoderH263DR(src.get(), nullptr, sink.get(), p));
    // grabbed stays -1 until run returns on the runner thread.
    std::atomic<int> grabbed{-1};
    const auto start = std::chrono::steady_clock::now();
    std::thread runner([&] { grabbed = enc->run(0); });
    // Pictures are counted by marker bits, one for each picture's last packet.
    auto pictures = [&] {
        int n = 0;
        for (const Bytes& pk : sink->packets()) n += markerOf(pk);
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return pictures() >= 6; }, 20000));
    const long elapsed = msSince(start);
    const auto stopAt = std::chrono::steady_clock::now();
    // stop must return 1 and end the running run within 2 s.
    EXPECT_EQ(enc->stop(), 1);
    runner.join();
    EXPECT_LT(msSince(stopAt), 2000);
    EXPECT_GE(grabbed, 6);
    // At least four whole ticks of 29.97 per second: the first picture's
    // stamp is the tick in progress.
    EXPECT_GE(elapsed, 130);
    // The first picture is the buffer's own content, without a source frame.
    EXPECT_EQ(src->served(), grabbed - 1);
    std::vector<uint32_t> stamps;
    bool first = true;
    for (const Bytes& pk : sink->packets()) {
        if (first) stamps.push_back(timestampOf(pk));
        first = markerOf(pk);
    }
    // Real-time stamps fall on whole picture ticks of 3003. A tick may be skipped, but the first
    // two pictures are exactly one tick apart.
    for (size_t i = 1; i < stamps.size(); ++i) EXPECT_EQ((stamps[i] - stamps[i - 1]) % 3003, 0u);
    EXPECT_EQ(stamps[1] - stamps[0], 3003u);
}

TEST(H263EncoderControls, SourcePicturesLargerThanTheBufferAreNotTaken) {
    UniRef<TestFrameSource> src(new TestFrameSource(2048, 1152));
    UniRef<PacketSink> sink(new PacketSink);
    UniRef<EncoderH263DR> enc(new EncoderH263DR(src.get(), nullptr, sink.get(), params(176, 144, 2190)));
    // run(3) codes three pictures even though the source's 2048x1152 frames are never taken.
    EXPECT_EQ(enc->run(3), 3);
    EXPECT_EQ(src->served(), 0);
    // The buffer's own grey picture went out instead.
    const Decoded d = decodeOurs(rebuild(sink->packets(), true));
    ASSERT_EQ(d.pictures.size(), 3u);
    // The first luma byte is 16 and the first Cb byte, at offset 176 * 144, is 128.
    EXPECT_EQ(d.pictures[0][0], 16);
    EXPECT_EQ(d.pictures[0][176 * 144], 128);
}

// Why a rate change reopens the kit's coder, and so brings an intra
// picture: libavcodec's H.263 coders keep the bit rate they were opened
// with, and one set on the open context between pictures never takes
// effect. A coder opened at the lower rate reaches it on the same pictures.
TEST(H263Libavcodec, AnOpenCodersBitRateStaysTheOneItWasOpenedWith) {
    constexpr int kHigh = 768000, kLow = 192000;
    for (AVCodecID id : {AV_CODEC_ID_H263, AV_CODEC_ID_H263P}) {
        SCOPED_TRACE(id == AV_CODEC_ID_H263 ? "h263" : "h263p");
        // The fresh coder runs at the low rate throughout. The changed coder is opened high and
        // set low at picture 30. Both are measured over pictures 60 to 119.
        const auto [fresh, freshIntra] = libavcodecRate(id, kLow, kLow, 0, 60, 120);
        const auto [changed, changedIntra] = libavcodecRate(id, kHigh, kLow, 30, 60, 120);
        EXPECT_GT(fresh, 0.7 * kLow);
        EXPECT_LT(fresh, 1.3 * kLow);
        EXPECT_GT(changed, 0.7 * kHigh) << "libavcodec now takes a new bit rate on an open coder: the kit could "
                                           "change its rate without reopening";
        // There is one intra picture each, so setting bit_rate on the open context does not bring
        // a new intra picture.
        EXPECT_EQ(freshIntra, 1);
        EXPECT_EQ(changedIntra, 1);
    }
}

// A rate change of the kit takes effect: the coder is reopened at the new
// rate (its first picture intra), never left at the old one.
TEST(H263EncoderControls, ABitRateChangeTakesEffect) {
    constexpr int kPictures = 60, kChange = 20;
    EncoderVideoParamsH263 p = params(352, 288, 2190);
    p.rateControl = 1;
    p.bitrate = 768000;
    // With rate control on, the kit's quantisers may range from 2 to 31, leaving room for the rate
    // to fall.
    p.quantizers[1] = {1, 2};
    p.quantizers[2] = {1, 31};
    const Coded r = encode(p, kPictures, [](EncoderH263DR& enc, int i) {
        if (i == kChange) enc.setBitrate(128000);
    });
    std::vector<long> sizes;
    bool start = true;
    for (const Bytes& packet : r.packets) {
        // Packet sizes, RTP header included, are summed into one total for each picture between
        // markers.
        if (start) sizes.push_back(0);
        sizes.back() += long(packet.size());
        start = markerOf(packet);
    }
    ASSERT_GE(sizes.size(), size_t(kPictures));
    auto average = [&](int from, int to) {
        long sum = 0;
        for (int i = from; i < to; ++i) sum += sizes[size_t(i)];
        return double(sum) / (to - from);
    };
    // The averages leave out pictures 20 to 34, where the reopened coder's intra picture falls.
    // They then compare pictures 5 to 19 with 35 to 59.
    const double before = average(5, kChange), after = average(kChange + 15, kPictures);
    EXPECT_LT(after, 0.5 * before) << before << " bytes per picture before, " << after << " after";
}
