/*
 * Provides the Enc_* encoder calls over libavcodec's H.263 and H.263+ encoders. Setting calls
 * store values under the encoder's lock, and mark the coder for reopening where libavcodec reads a
 * value only when it opens. Enc_Loop runs on its own thread: it reopens when marked, paces itself
 * to the stream's picture clock and asks the grabber callback for each picture. It encodes the
 * picture, rewrites TR to the grabber's timestamp, and passes each packet to the RTP packetizer or
 * else to the stream writer. Enc_Stop and Enc_ForceIntraUpdate reach the running loop through
 * atomics and the condition variable.
 */
#include "codec/platform/H263KitEncoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "codec/platform/H263RtpPacketizer.h"

// The stream's width and height are only stored; the coder uses the encoder's own size.
struct H263EStream {
    // The standard picture clock: 1800000 / (60 * 1001) ticks per second.
    int clockDivisor = 60;
    int conversion = 1001;
    int width = 0;
    int height = 0;
    H263E_WriterCB writer = nullptr;
    void* writerUser = nullptr;
};

namespace {

// libavcodec's mpegvideo coders refuse longer intra intervals.
constexpr int kMaxGop = 600;
// RTP units (90 kHz) per tick of the standard clock.
constexpr uint32_t kRtpPerTick = 3003;

// Motion estimation letter shared by every encoder; 'F' sets a diamond size of 4 at the next open.
std::atomic<int> g_motionLetter{'S'};

// The five source formats plain H.263 codes; any other size needs the H.263+ coder.
bool isStandardSize(int w, int h) {
    return (w == 128 && h == 96) || (w == 176 && h == 144) || (w == 352 && h == 288) || (w == 704 && h == 576) ||
           (w == 1408 && h == 1152);
}

bool codableSize(int w, int h) {
    return w >= 16 && h >= 16 && w <= H263E_MAX_WIDTH && h <= H263E_MAX_HEIGHT && w % 4 == 0 && h % 4 == 0;
}

// A process-wide origin fixed at the first call; every stream clock counts from it.
std::chrono::steady_clock::time_point clockOrigin() {
    static const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    return origin;
}

}  // namespace

struct H263EEncoder {
    // Guards the settings below, which control calls change from any thread.
    std::mutex lock;
    int syncInterval = 0;
    int quantLowest = 2;
    int quantHighest = 31;
    int intraQuant = 11;
    int interQuant = 11;
    int bitrate = 0;
    int skip = 1;
    int maxSkip = 30;
    int intraInterval = 0;
    int rtype = 1;
    int motionRange = 32;  // half pixels
    int framePoolMode = 0;
    int staticWidth = 0, staticHeight = 0;
    int maxAge = 0;
    int rateControl = 1;
    bool umv = false, obmc = false, aic = false, loopFilter = false, slices = false, aiv = false;
    int width = 352;
    int height = 288;
    // Starts true so the first loop opens the coder.
    bool reopen = true;
    // Backs the C strings answered by the annex and configure calls; each string is valid until
    // the next message.
    std::string message;

    H263E_GrabberCB grabber = nullptr;
    void* grabberUser = nullptr;
    std::unique_ptr<H263RtpPacketizer> rtp;
    std::unique_ptr<H263EStream> stream;

    std::atomic<bool> stop{false};
    // Set by Enc_ForceIntraUpdate from any thread and consumed by the loop for the next picture.
    std::atomic<bool> forceIntra{false};
    std::mutex waitLock;
    std::condition_variable wake;

    // Used by Enc_Loop's thread only.
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Set at open: with no bitrate, each picture's quantiser goes in through the frame's quality.
    bool fixedQuant = false;
    // Together with lastPts, keeps pts rising across the pictures of one open coder.
    bool havePts = false;
    int64_t lastPts = 0;

    ~H263EEncoder() { close(); }

    // Frees whichever parts exist; the free calls null the pointers, so close can run twice.
    void close() {
        avcodec_free_context(&ctx);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }

    bool anyAnnex() const { return umv || obmc || aic || loopFilter || slices || aiv; }

    // Opens the coder with the settings as they are now (caller holds lock).
    bool open() {
        close();
        // The H.263+ coder is used when any annex is on or the size is not a standard one.
        const bool plus = anyAnnex() || !isStandardSize(width, height);
        const AVCodec* codec = avcodec_find_encoder(plus ? AV_CODEC_ID_H263P : AV_CODEC_ID_H263);
        if (!codec) return false;
        ctx = avcodec_alloc_context3(codec);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (!ctx || !frame || !packet) return false;
        ctx->width = width;
        ctx->height = height;
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        // time_base is one tick of the 30000/1001 clock, so the grabber's tick timestamp serves as
        // pts; framerate divides by the skip rate.
        ctx->time_base = {1001, 30000};
        ctx->framerate = {30000, 1001 * std::max(1, skip)};
        // No interval means the longest allowed one, kMaxGop.
        ctx->gop_size = intraInterval > 0 ? std::min(intraInterval, kMaxGop) : kMaxGop;
        ctx->max_b_frames = 0;
        ctx->thread_count = 1;
        // me_range is in full pixels, half the stored half-pixel range; a range of 0 or 1 keeps
        // libavcodec's default.
        if (motionRange > 1) ctx->me_range = motionRange / 2;
        if (g_motionLetter.load() == 'F') ctx->dia_size = 4;
        fixedQuant = bitrate <= 0;
        if (fixedQuant) {
            ctx->flags |= AV_CODEC_FLAG_QSCALE;
        } else {
            ctx->bit_rate = bitrate;
            // qmax is never below qmin, and both stay within 1..31.
            ctx->qmin = std::clamp(quantLowest, 1, 31);
            ctx->qmax = std::clamp(std::max(quantHighest, quantLowest), 1, 31);
        }
        if (aic) ctx->flags |= AV_CODEC_FLAG_AC_PRED;
        if (loopFilter) ctx->flags |= AV_CODEC_FLAG_LOOP_FILTER;
        if (obmc) ctx->flags |= AV_CODEC_FLAG_4MV;
        AVDictionary* options = nullptr;
        if (rtp) {
            // GOBs start often enough for a packet to hold one.
            const int budget = rtp->payloadBudget(H263RtpPacketizer::kModeBHeader);
            av_dict_set_int(&options, "ps", budget, 0);
            // Only plain H.263 under RFC 2190 asks for macroblock info, which output passes to the
            // packetizer.
            if (!plus && rtp->getFormat() == H263RtpPacketizer::Format::Rfc2190)
                av_dict_set_int(&options, "mb_info", budget, 0);
        }
        // The H.263+ private options are set only for the H.263+ coder.
        if (plus) {
            av_dict_set_int(&options, "umv", umv, 0);
            av_dict_set_int(&options, "aiv", aiv, 0);
            av_dict_set_int(&options, "obmc", obmc, 0);
            av_dict_set_int(&options, "structured_slices", slices, 0);
        }
        const int r = avcodec_open2(ctx, codec, &options);
        av_dict_free(&options);
        if (r < 0) {
            close();
            return false;
        }
        // The grabber fills this buffer; it is allocated once per open at the coder's size.
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = width;
        frame->height = height;
        if (av_frame_get_buffer(frame, 0) < 0) {
            close();
            return false;
        }
        // The first picture of a fresh coder is intra by itself.
        forceIntra = false;
        // pts may start again from the grabber's timestamps after a reopen.
        havePts = false;
        return true;
    }

    void output(uint32_t timestamp) {
        // The picture's TR counts clock ticks, frames skipped included.
        if (packet->size > 4 && av_packet_make_writable(packet) == 0) {
            uint8_t* p = packet->data;
            const uint8_t tr = uint8_t(timestamp);
            // TR's 8 bits follow the 22-bit start code: the top 2 go in the low bits of byte 2 and
            // the other 6 in the top of byte 3. Timestamp 300 gives TR 44, low bits 0 in byte 2
            // and 44 << 2 = 176 in byte 3.
            p[2] = uint8_t((p[2] & 0xFC) | (tr >> 6));
            p[3] = uint8_t((p[3] & 0x03) | (tr << 2));
        }
        if (rtp) {
            size_t recordsLength = 0;
            const uint8_t* records = av_packet_get_side_data(packet, AV_PKT_DATA_H263_MB_INFO, &recordsLength);
            // RTP timestamps run at 90 kHz, 3003 per tick, so tick 10 is 30030.
            rtp->packetize(packet->data, packet->size, timestamp * kRtpPerTick, records, int(recordsLength));
        } else if (stream && stream->writer) {
            stream->writer(stream->writerUser, packet->data, packet->size);
        }
    }
};

void Enc_Initialize(int value) {
    (void)value;
    // value is unused; only the encoder lookup runs.
    avcodec_find_encoder(AV_CODEC_ID_H263);
}

H263EEncoder* Enc_CreateEncoder() { return new H263EEncoder; }

void Enc_DestroyEncoder(H263EEncoder* encoder) { delete encoder; }

namespace {

// Stores a setting; a change that libavcodec takes only at opening
// reopens the coder before the next picture.
template <typename T>
void setting(H263EEncoder* e, T H263EEncoder::*field, T value, bool reopen) {
    // An unchanged value returns early and never marks a reopen.
    if (!e) return;
    std::lock_guard<std::mutex> g(e->lock);
    if (e->*field == value) return;
    e->*field = value;
    if (reopen) e->reopen = true;
}

}  // namespace

void Enc_SetSyncPointInterval(H263EEncoder* e, int interval) { setting(e, &H263EEncoder::syncInterval, interval, false); }

void Enc_SetQuantInterval(H263EEncoder* e, int lowest, int highest) {
    setting(e, &H263EEncoder::quantLowest, lowest, true);
    setting(e, &H263EEncoder::quantHighest, highest, true);
}

void Enc_SetDefaultQuant(H263EEncoder* e, int intra, int inter) {
    setting(e, &H263EEncoder::intraQuant, intra, false);
    setting(e, &H263EEncoder::interQuant, inter, false);
}

void Enc_SetBitrate(H263EEncoder* e, int bitsPerSecond) {
    // A negative rate counts as 0, which selects fixed quantisers at the next open.
    setting(e, &H263EEncoder::bitrate, std::max(0, bitsPerSecond), true);
}

// The loop clamps the skip rate to 1..maxSkip when it reads it.
void Enc_SetTargetSkipRate(H263EEncoder* e, int rate) { setting(e, &H263EEncoder::skip, rate, false); }

void Enc_MaxFrameSkip(H263EEncoder* e, int frames) { setting(e, &H263EEncoder::maxSkip, frames, false); }

void Enc_SetIntraInterval(H263EEncoder* e, int interval) { setting(e, &H263EEncoder::intraInterval, interval, true); }

void Enc_EnableRTYPE(H263EEncoder* e, int on) { setting(e, &H263EEncoder::rtype, on, false); }

void Enc_SetMotionEstimation(const char* letter) {
    // Other letters are ignored. The choice is global and takes effect only when a coder next
    // opens.
    if (letter && (letter[0] == 'S' || letter[0] == 'F')) g_motionLetter = letter[0];
}

void Enc_SetMotionVectorSearchRange(H263EEncoder* e, int range) {
    setting(e, &H263EEncoder::motionRange, range, true);
}

// The annex flags are stored only when every letter is known. A refused letter answers a message
// and leaves the current annexes as they were.
const char* Enc_ParseAnnex(H263EEncoder* e, const char* letters) {
    if (!e || !letters) return nullptr;
    std::lock_guard<std::mutex> g(e->lock);
    bool umv = false, obmc = false, aic = false, loopFilter = false, slices = false, aiv = false;
    // An empty string turns every annex off.
    for (const char* c = letters; *c; ++c) {
        switch (*c) {
        case 'D': umv = true; break;
        case 'F': obmc = true; break;
        // libavcodec codes modified quantisation only with advanced intra
        // coding: T brings I.
        case 'I':
        case 'T': aic = true; break;
        case 'J': loopFilter = true; break;
        case 'K': slices = true; break;
        case 'S': aiv = true; break;
        case 'E':
            e->message = "Annex E (syntax-based arithmetic coding) is not available";
            return e->message.c_str();
        case 'G':
            e->message = "Annex G (PB frames) is not available";
            return e->message.c_str();
        default:
            // A non-printable letter shows as '?'.
            e->message = std::string("Annex ") + (*c >= 0x20 && *c < 0x7F ? std::string(1, *c) : std::string("?")) +
                         " is not supported";
            return e->message.c_str();
        }
    }
    e->umv = umv;
    e->obmc = obmc;
    e->aic = aic;
    e->loopFilter = loopFilter;
    e->slices = slices;
    e->aiv = aiv;
    // Always marks a reopen, even when the set is unchanged.
    e->reopen = true;
    return nullptr;
}

void Enc_SetGrabberCB(H263EEncoder* e, H263E_GrabberCB grabber, void* user) {
    if (!e) return;
    std::lock_guard<std::mutex> g(e->lock);
    e->grabber = grabber;
    e->grabberUser = user;
}

int Enc_ConfigureOptions(H263EEncoder* e, int width, int height, int reserved1, int reserved2, const char** message) {
    (void)reserved1, (void)reserved2;
    if (!e) return -1;
    std::lock_guard<std::mutex> g(e->lock);
    if (!codableSize(width, height)) {
        e->message = "picture size " + std::to_string(width) + "x" + std::to_string(height) +
                     " cannot be coded (multiples of 4 from 16x16 to 1920x1088)";
        // The message pointer stays valid until the encoder's next message.
        if (message) *message = e->message.c_str();
        return -1;
    }
    e->width = width;
    e->height = height;
    e->reopen = true;
    return 0;
}

int Enc_EnableRTPlayer(H263EEncoder* e, int payloadType, uint32_t flags, int maxPacketSize, H263E_PacketCB packet,
                       void* user) {
    // Only the one payload type and the two format flags are accepted; a later call replaces the
    // packetizer.
    if (!e || payloadType != H263E_RTP_PAYLOAD_TYPE || !packet || maxPacketSize <= 0) return -1;
    H263RtpPacketizer::Format format;
    // H263E_RTP_RFC2429 selects the RFC 4629 packetizer format.
    if (flags == H263E_RTP_RFC2190)
        format = H263RtpPacketizer::Format::Rfc2190;
    else if (flags == H263E_RTP_RFC2429)
        format = H263RtpPacketizer::Format::Rfc4629;
    else
        return -1;
    std::lock_guard<std::mutex> g(e->lock);
    e->rtp = std::make_unique<H263RtpPacketizer>(format, maxPacketSize, packet, user);
    // The reopen makes the packet-size options follow the new packetizer.
    e->reopen = true;
    return 0;
}

// A second call replaces the stream and frees the one answered before.
H263EStream* Enc_CreateStream(H263EEncoder* e, int width, int height, H263E_WriterCB writer, void* user) {
    if (!e) return nullptr;
    std::lock_guard<std::mutex> g(e->lock);
    e->stream = std::make_unique<H263EStream>();
    e->stream->width = width;
    e->stream->height = height;
    e->stream->writer = writer;
    e->stream->writerUser = user;
    return e->stream.get();
}

void Enc_SetFramePoolMode(H263EEncoder* e, int mode) { setting(e, &H263EEncoder::framePoolMode, mode, false); }

void Enc_SetStatic(H263EEncoder* e, int width, int height) {
    setting(e, &H263EEncoder::staticWidth, width, false);
    setting(e, &H263EEncoder::staticHeight, height, false);
}

void Enc_SetMaxAge(H263EEncoder* e, int age) { setting(e, &H263EEncoder::maxAge, age, false); }

void Enc_SetRateControl(H263EEncoder* e, int algorithm) { setting(e, &H263EEncoder::rateControl, algorithm, false); }

H263EStream* Enc_GetStream(H263EEncoder* e, int index, int layer) {
    // Only index 0, layer 0 exists.
    if (!e || index != 0 || layer != 0) return nullptr;
    std::lock_guard<std::mutex> g(e->lock);
    return e->stream.get();
}

uint32_t Enc_GetTime(H263EStream* stream) {
    const int64_t us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - clockOrigin()).count();
    const int64_t product = stream ? int64_t(stream->clockDivisor) * stream->conversion : 60060;
    // A tick lasts product / 1.8 microseconds, about 33366.7 us for the standard 60060. The count
    // is cut to 32 bits and wraps, so callers compare signed differences.
    return uint32_t(us * 18 / (10 * product));
}

namespace {

// Waits until the stream's clock reaches the tick (or a stop request); a
// loop that fell more than maxLag ticks behind starts its schedule anew.
void paceTo(H263EEncoder* e, uint32_t& next, int maxLag) {
    H263EStream* stream = e->stream.get();
    const int64_t product = stream ? int64_t(stream->clockDivisor) * stream->conversion : 60060;
    uint32_t now = Enc_GetTime(stream);
    // The int32_t difference stays right across the 32-bit wrap; a loop too far behind moves its
    // schedule to now.
    if (int32_t(now - next) > maxLag) next = now;
    // Waiting under waitLock pairs with Enc_Stop, so a stop set during the wait wakes the loop.
    std::unique_lock<std::mutex> g(e->waitLock);
    while (!e->stop && int32_t(next - now) > 0) {
        // The moment the clock turns to the tick (Enc_GetTime's inverse).
        const int64_t ticksAhead = int32_t(next - now);
        // The added 1 us lands just past the tick boundary, so the recheck sees the new tick. For
        // next = 1 with product 60060, 600600 / 18 + 1 = 33367 us.
        const int64_t us = (int64_t(now) + ticksAhead) * 10 * product / 18 + 1;
        e->wake.wait_until(g, clockOrigin() + std::chrono::microseconds(us));
        now = Enc_GetTime(stream);
    }
}

}  // namespace

// Codes until frameCount pictures are done (zero or negative means no limit), or until Enc_Stop, a
// missing grabber, a grabber answer other than 1 or a libavcodec failure. Answers the count coded,
// or -1 when an open fails before any picture was coded.
int Enc_Loop(H263EEncoder* e, int frameCount) {
    if (!e) return -1;
    // A stop requested before the loop starts is cleared here.
    e->stop = false;
    int coded = 0;
    uint32_t next = Enc_GetTime(e->stream.get());
    while (!e->stop && (frameCount <= 0 || coded < frameCount)) {
        H263E_GrabberCB grabber;
        void* user;
        int skip, maxSkip;
        bool fixedIntra;
        int intraQuant, interQuant;
        {
            // Settings are copied under the lock so control calls can change them while the
            // picture is grabbed and coded.
            std::lock_guard<std::mutex> g(e->lock);
            if (e->reopen || !e->ctx) {
                e->reopen = false;
                if (!e->open()) return coded > 0 ? coded : -1;
            }
            grabber = e->grabber;
            user = e->grabberUser;
            maxSkip = std::max(1, e->maxSkip);
            skip = std::clamp(e->skip, 1, maxSkip);
            intraQuant = e->intraQuant;
            interQuant = e->interQuant;
            fixedIntra = e->fixedQuant;
        }
        // The coder may still hold the last frame's buffer; av_frame_make_writable gives the
        // grabber one it may write.
        if (!grabber || av_frame_make_writable(e->frame) < 0) break;
        // One picture per skip-rate ticks of the kit clock.
        paceTo(e, next, maxSkip);
        // The schedule moves by skip ticks; at skip 2 a picture comes every 2 ticks, about 15 per
        // second on the standard clock.
        next += uint32_t(skip);
        if (e->stop) break;
        H263EFrame f;
        f.y = e->frame->data[0];
        f.u = e->frame->data[1];
        f.v = e->frame->data[2];
        f.lumaStride = e->frame->linesize[0];
        f.chromaStride = e->frame->linesize[1];
        f.width = e->frame->width;
        f.height = e->frame->height;
        uint32_t timestamp = 0;
        // The grabber fills the frame and sets the picture's tick timestamp.
        if (grabber(user, skip, &f, &timestamp) != 1 || e->stop) break;

        // exchange takes the request once, so one call forces one intra picture.
        const bool intra = e->forceIntra.exchange(false);
        // libavcodec wants rising pts; the picture's own stamp goes in TR.
        e->frame->pts = e->havePts && int64_t(timestamp) <= e->lastPts ? e->lastPts + 1 : int64_t(timestamp);
        e->lastPts = e->frame->pts;
        e->havePts = true;
        e->frame->pict_type = intra ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (fixedIntra) {
            // With fixed quantisers, the first picture of an open coder and forced intra pictures
            // use intraQuant, others interQuant, clamped to 1..31.
            const bool firstOrIntra = intra || e->ctx->frame_number == 0;
            e->frame->quality = FF_QP2LAMBDA * std::clamp(firstOrIntra ? intraQuant : interQuant, 1, 31);
        }
        if (avcodec_send_frame(e->ctx, e->frame) < 0) break;
        // Drains every ready packet; each one gets TR patched with this picture's timestamp.
        while (avcodec_receive_packet(e->ctx, e->packet) == 0) {
            e->output(timestamp);
            av_packet_unref(e->packet);
        }
        ++coded;
    }
    // stop is cleared on the way out too, so the next loop starts fresh.
    e->stop = false;
    return coded;
}

void Enc_Stop(H263EEncoder* e) {
    if (!e) return;
    {
        // Setting stop under waitLock before notifying keeps a loop inside paceTo from missing the
        // wake.
        std::lock_guard<std::mutex> g(e->waitLock);
        e->stop = true;
    }
    e->wake.notify_all();
}

void Enc_ForceIntraUpdate(H263EEncoder* e, int macroblocks) {
    (void)macroblocks;
    // macroblocks is unused: the whole next picture is coded intra.
    if (e) e->forceIntra = true;
}

int Enc_ChangeStreamRes(H263EEncoder* e, H263EStream* stream, int width, int height) {
    // The stream's size is only stored; the coder reopens only when the encoder's size changes.
    if (!e || !codableSize(width, height)) return -1;
    std::lock_guard<std::mutex> g(e->lock);
    if (stream) {
        stream->width = width;
        stream->height = height;
    }
    if (e->width != width || e->height != height) {
        e->width = width;
        e->height = height;
        e->reopen = true;
    }
    return 0;
}
