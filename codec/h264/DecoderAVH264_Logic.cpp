/*
 * Turns an H.264 byte stream into I420 pictures with libavcodec. decode runs under a recursive
 * lock and (re)starts the library state on first use or after a pending restart. It then loops
 * over units from ParserByteStreamH264, handing SEI payloads straight to the caller. Slices are
 * held back until an SPS, a PPS and an IDR have arrived, and those three go in as one packet;
 * after that each unit goes through appendToPacket and feedPacket. A frame the library yields is
 * copied out by writePicture, and watchdog counters plus SPS changes trigger restarts, which
 * callers answer by asking for an intra picture.
 */
#include "codec/h264/DecoderAVH264_Logic.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include "base/logging/UniLogger.h"
#include "codec/video/CodecThreads.h"
#include "codec/h264/DecoderVideoH264.h"
#include "codec/h264/H264Syntax.h"
#include "codec/h264/ParserByteStreamH264.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"

// Cleared before each send to the library and read right after it; a nonzero value turns that call
// into a restart.
std::atomic<int> DecoderAVH264_Logic::s_abortIndicator{0};

namespace {

// A result of the decoding step that means "read the next unit".
constexpr int kContinue = INT_MIN;
// Size of each thread's formatting buffer; vsnprintf truncates longer library messages to it.
constexpr int kLogLine = 16384;

// Two decoders (people and presentation video) may log at once: each
// thread formats into its own line.
void avLogCallback(void* object, int level, const char* format, va_list args) {
    // Messages above the library's current level are dropped before any formatting is done.
    if (level > av_log_get_level()) return;
    thread_local char line[kLogLine];
    std::vsnprintf(line, sizeof line, format, args);
    const char* item = nullptr;
    if (object) {
        // A library log context starts with a pointer to its AVClass, so the object is read as one
        // to get the item name.
        const AVClass* cls = *static_cast<const AVClass* const*>(object);
        if (cls && cls->item_name) item = cls->item_name(object);
    }
    if (item && *item)
        std::fprintf(stderr, "[AV.%s] %s", item, line);
    else
        std::fprintf(stderr, "[AV] %s", line);
}

// Guards the one-time registration log line across all decoder instances in the process.
std::once_flag g_registered;

// Length of an Annex B start code at p: 4 for 00 00 00 01, 3 for 00 00 01, and 0 when neither
// matches or n is too short.
int startCodeLength(const uint8_t* p, int n) {
    if (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) return 4;
    if (n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) return 3;
    return 0;
}

// Pixels for a count stored minus one in units of 16, clamped to INT_MAX. For example, 21 gives 16
// * 22 = 352, and a huge count from the wire saturates instead of overflowing.
int mbSize(int minus1) { return static_cast<int>(std::min<int64_t>(16 * (int64_t(minus1) + 1), INT_MAX)); }

// Black in the buffer's current I420 layout, never past its block.
void clearToBlack(UniImgBuffer* buffer) {
    if (!buffer || !buffer->getData()) return;
    // Only bytes that lie both inside the current layout and inside the allocated block are
    // touched.
    const int64_t length = std::min<int64_t>(buffer->getLength(), buffer->getSize());
    if (length <= 0) return;
    // The first width*height bytes are luma set to 0 and the rest, the chroma, to 128. For
    // example, 176x144 with length 38016 gives 25344 zero bytes followed by 12672 bytes of 128.
    const int64_t luma = std::min<int64_t>(int64_t(buffer->getWidth()) * buffer->getHeight(), length);
    std::memset(buffer->getData(), 0, static_cast<size_t>(std::max<int64_t>(luma, 0)));
    std::memset(buffer->getData() + luma, 128, static_cast<size_t>(length - luma));
}

// Rows of one plane into a packed destination: each row cut or padded with
// 128 to the destination width; a missing plane or rows the library does
// not have are 128 too.
void copyPlane(uint8_t* dst, int width, int height, const uint8_t* src, int lineSize, int srcRows) {
    for (int y = 0; y < height; ++y) {
        uint8_t* row = dst + static_cast<size_t>(y) * width;
        int n = 0;
        if (src && lineSize > 0 && y < srcRows) {
            // Library rows may be wider than the picture because of padding, so only width bytes
            // are taken; a shorter line size leaves the remainder to be padded.
            n = std::min(width, lineSize);
            std::memcpy(row, src + static_cast<size_t>(y) * lineSize, static_cast<size_t>(n));
        }
        if (n < width) std::memset(row + n, 128, static_cast<size_t>(width - n));
    }
}

}  // namespace

// Only stores its arguments; the parser and library state are created by the first decode call.
DecoderAVH264_Logic::DecoderAVH264_Logic(UniLogger* logger, std::string name, Reader* source)
    : m_log(logger), m_name(std::move(name)), m_source(source) {}

// A running decoder is drained through stop; otherwise freeLibrary still releases whatever a
// failed start left allocated.
DecoderAVH264_Logic::~DecoderAVH264_Logic() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_started)
        stop();
    else
        freeLibrary();
}

int DecoderAVH264_Logic::mapLogLevel(int level) {
    switch (level) {
        case UniLogger::OFF: return AV_LOG_QUIET;
        case UniLogger::FATAL: return AV_LOG_PANIC;
        case UniLogger::ERROR: return AV_LOG_ERROR;
        case UniLogger::WARN: return AV_LOG_WARNING;
        case UniLogger::INFO: return AV_LOG_INFO;
        case UniLogger::DEBUG: return AV_LOG_DEBUG;
        default: return AV_LOG_QUIET;
    }
}

int DecoderAVH264_Logic::getWidth() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_pictureWidth;
}

int DecoderAVH264_Logic::getHeight() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_pictureHeight;
}

double DecoderAVH264_Logic::getAspectRatio() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_aspect;
}

int DecoderAVH264_Logic::getLastFrameType() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Returns 0 until writePicture has run once. After that it returns 1 when the unit type
    // recorded at the last picture was an IDR slice (type 5), and 8 otherwise.
    if (!m_pictureDecoded) return 0;
    return m_lastUnitIdr ? 1 : 8;
}

void DecoderAVH264_Logic::resetInput() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Only the parser's buffered input is skipped; frames already inside the library stay there.
    if (m_parser) m_parser->skipToEnd();
}

// Allocates a fresh library context, frame and packet, and resets the sync, watchdog and size
// state, leaving the context unopened. Any failure frees what was allocated and clears m_started
// again.
bool DecoderAVH264_Logic::start() {
    m_started = true;
    m_restartPending = false;
    const char* name = m_name.c_str();
    m_log->info("%s: Starting decoder.", name);
    // The log callback and level are process-wide library settings, so each start applies this
    // logger's level to every decoder in the process.
    av_log_set_callback(avLogCallback);
    av_log_set_level(mapLogLevel(m_log->getLevel()));
    // Current libavcodec needs no registration; the line marks where it
    // happened once per process.
    std::call_once(g_registered, [this, name] { m_log->info("%s: Registering codecs.", name); });
    // The read buffer holds one NAL unit or access unit of at most kInputSize bytes.
    m_input.resize(kInputSize);
    m_unitsSincePicture = 0;
    m_bytesSincePicture = 0;
    m_pictureDecoded = false;
    m_havePicture = false;

    auto fail = [this] {
        freeLibrary();
        m_started = false;
        return false;
    };
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) {
        m_log->error("%s: Cannot find H.264 decoder.", name);
        return fail();
    }
    m_context = avcodec_alloc_context3(codec);
    if (!m_context) {
        m_log->error("%s: Cannot allocate decoder context.", name);
        return fail();
    }
    AVCodecContext* c = m_context;
    c->codec_type = AVMEDIA_TYPE_VIDEO;
    c->codec_id = AV_CODEC_ID_H264;
    c->extradata = nullptr;
    c->extradata_size = 0;
    c->time_base = AVRational{1, 30};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->bit_rate = 2048000;
    c->bit_rate_tolerance = 2048000;
    // Low delay and chunks let the library return a picture without reordering delay and accept
    // slices in separate packets.
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    c->flags2 |= AV_CODEC_FLAG2_FAST | AV_CODEC_FLAG2_CHUNKS;
    c->workaround_bugs = FF_BUG_AUTODETECT;
    c->strict_std_compliance = FF_COMPLIANCE_NORMAL;
    c->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
    c->idct_algo = FF_IDCT_AUTO;
    c->skip_top = 0;
    c->skip_bottom = 0;
    c->skip_loop_filter = AVDISCARD_DEFAULT;
    c->skip_idct = AVDISCARD_DEFAULT;
    c->skip_frame = AVDISCARD_DEFAULT;
    m_picture = av_frame_alloc();
    if (!m_picture) {
        m_log->error("%s: Cannot allocate frame.", name);
        return fail();
    }
    // The library opens at the first packet fed, when the SPS has told the
    // picture size that sets its thread count.
    m_packet = av_packet_alloc();
    if (!m_packet) return fail();
    // Packet storage has room for kInputSize bytes plus the zeroed padding the library reads past
    // the end.
    m_packetData.assign(kInputSize + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    m_packetLength = 0;
    // Sync starts over, so an SPS, a PPS and an IDR must arrive again before any slice is fed.
    m_synced = m_spsKept = m_ppsKept = m_injected = false;
    // -1.0 marks the "started, no SPS yet" state that getAspectRatio reports.
    m_aspect = -1.0;
    m_picturesDelivered = 0;
    m_spsWidth = m_spsHeight = 0;
    m_spsProfile = 0;
    // The picture size returns to -1, so getWidth and getHeight report nothing until the next
    // picture.
    m_pictureWidth = m_pictureHeight = -1;
    return true;
}

bool DecoderAVH264_Logic::openLibrary() {
    // Slice threads (the low-delay and chunk flags rule out frame threads):
    // with the library's default of one per processor, every one of them
    // woke for every picture of every stream.
    m_context->thread_count = codecthreads::forSize(m_spsWidth, m_spsHeight);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "b", "2.0M", 0);
    // On failure the context stays allocated but unopened; feedPacket then marks a pending
    // restart.
    const int r = avcodec_open2(m_context, avcodec_find_decoder(AV_CODEC_ID_H264), &options);
    av_dict_free(&options);
    if (r < 0) {
        m_log->error("%s: Cannot open decoder context (%d).", m_name.c_str(), r);
        return false;
    }
    return true;
}

void DecoderAVH264_Logic::stop() {
    m_started = false;
    // Leaves the aspect ratio at 1.0, the value reported while stopped.
    m_aspect = 1.0;
    m_log->info("%s: Stopping decoder.", m_name.c_str());
    if (m_context && m_picture && avcodec_is_open(m_context)) {
        // Flushing, then sending the null end packet, drains any frames still inside the library
        // so they are unreferenced before the context is freed.
        avcodec_flush_buffers(m_context);
        if (avcodec_send_packet(m_context, nullptr) == 0)
            while (avcodec_receive_frame(m_context, m_picture) == 0) av_frame_unref(m_picture);
    }
    freeLibrary();
}

// The av free functions accept null and reset the pointers to null, so this is callable after a
// partial start or more than once.
void DecoderAVH264_Logic::freeLibrary() {
    av_packet_free(&m_packet);
    av_frame_free(&m_picture);
    avcodec_free_context(&m_context);
    m_havePicture = false;
    m_packetLength = 0;
    // Swapping with empty vectors gives the memory back instead of only clearing the size.
    std::vector<uint8_t>().swap(m_input);
    std::vector<uint8_t>().swap(m_packetData);
}

// Returns whether the new start succeeded; callers turn that into RESTARTED or START_FAILED.
bool DecoderAVH264_Logic::restart() {
    if (m_started) stop();
    return start();
}

// Appends one unit to the packet being built, adding a 4-byte start code when the unit has none.
// Returns false, writing nothing, when the result would not fit in kInputSize with 8 bytes to
// spare.
bool DecoderAVH264_Logic::appendToPacket(const uint8_t* unit, int length) {
    const bool hasStartCode = startCodeLength(unit, length) != 0;
    const int64_t needed = int64_t(length) + (hasStartCode ? 0 : 4);
    // For example, a 1000-byte unit without a start code needs 1004 bytes, so it fits only while
    // m_packetLength is at most 1047564.
    if (needed + m_packetLength + 8 > kInputSize) return false;
    uint8_t* p = m_packetData.data() + m_packetLength;
    if (!hasStartCode) {
        static const uint8_t kStart[4] = {0, 0, 0, 1};
        std::memcpy(p, kStart, 4);
        p += 4;
    }
    std::memcpy(p, unit, static_cast<size_t>(length));
    m_packetLength += static_cast<int>(needed);
    // The padding after the new end is re-zeroed on every append, because the library may read
    // past the packet size.
    std::memset(m_packetData.data() + m_packetLength, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return true;
}

// Parses an SPS that includes its header byte but no start code, recording its size, profile bytes
// and aspect ratio. Returns kContinue unless the SPS differs from an earlier one, in which case
// the decoder restarts.
int DecoderAVH264_Logic::handleSps(const uint8_t* unit, int length) {
    H264RBSP_SPS sps(m_parser.get());
    sps.parse(unit, length);
    const int width = mbSize(sps.pic_width_in_mbs_minus1);
    const int height = mbSize(sps.pic_height_in_map_units_minus1);
    m_log->info("%s: Image size changed to %dx%d", m_name.c_str(), width, height);
    uint32_t profile = 0;
    // Packs the three bytes after the NAL header (profile, constraint flags, level) into one
    // value, with missing bytes counted as 0. For example, 66, 192, 30 gives 0x42C01E.
    for (int i = 1; i < 4; ++i) profile = (profile << 8) | (i < length ? unit[i] : 0);
    const double aspect = DecoderVideoH264::getSampleAspectRatio(&sps);
    m_aspect = aspect;
    // The first SPS after a start only records its values, because start zeroes the sizes; a later
    // SPS with a new size or new profile bytes restarts.
    if (m_spsWidth > 0 && m_spsHeight > 0 &&
        (width != m_spsWidth || height != m_spsHeight || profile != m_spsProfile)) {
        // The restart resets the SPS fields and the aspect ratio, so they are written again after
        // it. The unit itself is dropped, and since sync was reset a fresh SPS, PPS and IDR must
        // follow.
        const bool ok = restart();
        m_spsWidth = width;
        m_spsHeight = height;
        m_spsProfile = profile;
        m_aspect = aspect;
        return ok ? RESTARTED : START_FAILED;
    }
    m_spsWidth = width;
    m_spsHeight = height;
    m_spsProfile = profile;
    return kContinue;
}

// Sends the built packet to the library, then tries to take a frame. Returns kContinue to keep
// reading, or RESTARTED or START_FAILED when the decoder must be restarted.
int DecoderAVH264_Logic::feedPacket() {
    s_abortIndicator = 0;
    // Counts packets and bytes since the last delivered picture; writePicture zeroes both.
    ++m_unitsSincePicture;
    m_bytesSincePicture += m_packetLength;
    // For example, the 101st packet fed without a picture restarts the decoder at once, before it
    // is sent.
    if (m_unitsSincePicture > kMaxUnitsWithoutPicture) return restart() ? RESTARTED : START_FAILED;

    // Opened here on first use; the first packet fed always follows a parsed SPS, which gives the
    // size for the thread count. A failed open marks a restart for the next decode call.
    if (!avcodec_is_open(m_context) && !openLibrary()) {
        m_packetLength = 0;
        m_restartPending = true;
        return START_FAILED;
    }
    m_packet->data = m_packetData.data();
    m_packet->size = m_packetLength;
    m_packet->pts = AV_NOPTS_VALUE;
    m_packet->dts = AV_NOPTS_VALUE;
    m_packet->pos = -1;
    // Only packets built from an IDR unit are marked as key packets.
    m_packet->flags = m_packetKey ? AV_PKT_FLAG_KEY : 0;
    int r = avcodec_send_packet(m_context, m_packet);
    if (r == AVERROR(EAGAIN)) {
        // A picture is waiting to be taken first; the packet goes in after.
        m_havePicture = avcodec_receive_frame(m_context, m_picture) == 0;
        r = avcodec_send_packet(m_context, m_packet);
    }
    // The packet points into m_packetData, so it is detached before that buffer is reused.
    m_packet->data = nullptr;
    m_packet->size = 0;
    m_packetLength = 0;
    // A rejected packet is only logged; the watchdog counters decide when to restart.
    if (r < 0 && r != AVERROR(EAGAIN)) m_streamFaultLog.warn(m_log, "%s: Could not decompress frame.", m_name.c_str());

    if (const int abortCode = s_abortIndicator.load()) {
        m_log->error("%s: Abort error %d decompressing frame.", m_name.c_str(), abortCode);
        m_restartPending = true;
        return RESTARTED;
    }
    // A frame taken during the EAGAIN retry is kept; otherwise one more receive is tried.
    if (!m_havePicture) m_havePicture = avcodec_receive_frame(m_context, m_picture) == 0;
    if (m_havePicture) return kContinue;
    // Reached only when no frame came. Feeding more than 1048576 bytes since the last delivered
    // picture forces a restart.
    if (m_bytesSincePicture > kMaxBytesWithoutPicture) {
        m_streamFaultLog.error(m_log, "%s: Too many bytes without frame. Heuristics resetting decoder.",
                               m_name.c_str());
        m_restartPending = true;
        return RESTARTED;
    }
    return kContinue;
}

// Copies the pending library frame into buffer as packed I420 and releases the frame. The watchdog
// counters are reset even when the copy fails.
int DecoderAVH264_Logic::writePicture(UniImgBuffer* buffer, int pixelFormat) {
    m_havePicture = false;
    m_pictureDecoded = true;
    m_unitsSincePicture = 0;
    m_bytesSincePicture = 0;
    // Only I420 output is offered; any other format gets a black buffer and BAD_FORMAT.
    if (pixelFormat != PixelFormat::I420) {
        av_frame_unref(m_picture);
        clearToBlack(buffer);
        return BAD_FORMAT;
    }
    const AVFrame* f = m_picture;
    const int w = f->width;
    const int h = f->height;
    // The size comes from the peer's stream: the buffer grows to it, and
    // nothing is written unless the whole picture fits.
    if (w <= 0 || h <= 0 || !buffer->setFormat(w, h, PixelFormat::I420) || buffer->getLength() <= 0 ||
        buffer->getSize() < buffer->getLength()) {
        av_frame_unref(m_picture);
        return -2;
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    // Chroma rows come from the frame's actual format; an unknown format copies no chroma and
    // leaves it at 128.
    const int chromaRows = desc ? AV_CEIL_RSHIFT(h, desc->log2_chroma_h) : 0;
    uint8_t* y = buffer->getData();
    // The planes are packed back to back. For example, 352x288 puts U at offset 101376 and V at
    // 101376 + 25344 = 126720.
    uint8_t* u = y + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
    copyPlane(y, w, h, f->data[0], f->linesize[0], h);
    copyPlane(u, w / 2, h / 2, desc ? f->data[1] : nullptr, f->linesize[1], chromaRows);
    copyPlane(v, w / 2, h / 2, desc ? f->data[2] : nullptr, f->linesize[2], chromaRows);
    av_frame_unref(m_picture);
    m_pictureWidth = w;
    m_pictureHeight = h;
    // The frame type comes from the type of the last unit fed before this picture was taken.
    m_lastUnitIdr = m_lastUnitType == 5;
    ++m_picturesDelivered;
    return 1;
}

// Produces one result per call and leaves its state so the next call resumes reading where this
// one stopped.
int DecoderAVH264_Logic::decode(UniImgBuffer* buffer, int pixelFormat) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The first call, or one after an open failure or abort, only (re)starts without reading. It
    // returns RESTARTED so the caller asks for an intra picture.
    if (!m_started || m_restartPending) {
        // The parser is created once and survives restarts, so it keeps its position in the
        // source.
        if (!m_parser) m_parser = std::make_unique<ParserByteStreamH264>(m_source);
        return restart() ? RESTARTED : START_FAILED;
    }
    // Once started, a null buffer gets 1 without anything being read.
    if (!buffer) return 1;
    const char* name = m_name.c_str();
    for (;;) {
        // A frame already taken (by an EAGAIN retry or by feedPacket) is delivered before more
        // input is read.
        if (m_havePicture) return writePicture(buffer, pixelFormat);

        // Until both sets are kept, the parser yields single NAL units so each SPS and PPS can be
        // seen; after that it yields whole access units.
        const int n = (m_spsKept && m_ppsKept) ? m_parser->readAccessUnit(m_input.data(), kInputSize)
                                               : m_parser->readNALUnit(m_input.data(), kInputSize, false);
        if (n == 0) return NO_DATA;
        // A negative parser result blanks the picture and stops the decoder; the next call then
        // restarts it.
        if (n < 0) {
            clearToBlack(buffer);
            stop();
            if (n == ParserByteStreamH264::END_OF_FILE) return -1;
            return n == ParserByteStreamH264::NO_ROOM ? -3 : 0;
        }
        const uint8_t* unit = m_input.data();
        const int header = startCodeLength(unit, n);
        // A unit that is only a start code, or empty, is skipped.
        if (n <= header) continue;
        // The low five bits of the NAL header give the unit type: 1 slice, 5 IDR slice, 6 SEI, 7
        // SPS, 8 PPS.
        const int type = unit[header] & 0x1F;

        if (type == 7 || type == 8) {
            // Only sets the syntax reader takes are worth keeping.
            std::unique_ptr<H264NALUnit> set;
            if (type == 7)
                set = std::make_unique<H264RBSP_SPS>(m_parser.get());
            else
                set = std::make_unique<H264RBSP_PPS>(m_parser.get());
            // A set the syntax reader rejects is skipped entirely, so it is neither kept nor fed.
            if (set->parse(unit + header, n - header) != 1) continue;
        }
        // Before sync, each non-IDR slice is reported as a dropped slice (0) instead of being
        // skipped silently.
        if (!m_synced && type == 1) return 0;
        if (type == 6) {
            // The payload excludes the header byte. For example, n = 24 with a 4-byte start code
            // gives 19 bytes.
            const int length = n - header - 1;
            // The payload is limited both by the buffer's block and by the receiver's kMaxSei
            // parse buffer.
            const int room = std::min(buffer->getSize(), kMaxSei);
            if (length > room || !buffer->getData()) {
                m_streamFaultLog.warn(m_log, "%s: SEI message of %d bytes dropped (room for %d).", name, length, room);
                continue;
            }
            std::memcpy(buffer->getData(), unit + header + 1, static_cast<size_t>(length));
            return 2;
        }
        // All other unit types are dropped before they reach the library.
        if (type != 1 && type != 5 && type != 7 && type != 8) {
            m_log->debug("%s: Skipping NALU type=%d.", name, type);
            continue;
        }

        // Each unit starts a new packet.
        m_packetLength = 0;
        if (!appendToPacket(unit, n)) {
            m_streamFaultLog.error(m_log, "%s: NALU size too big.", name);
            continue;
        }
        m_packetKey = type == 5;

        // A changed SPS returns the restart result before the unit is kept or fed.
        if (type == 7) {
            const int r = handleSps(unit + header, n - header);
            if (r != kContinue) return r;
        }
        if (!m_synced) {
            if (type == 7) {
                // Kept with its start code, as built in the packet, so it can be replayed ahead of
                // the IDR.
                m_sps.assign(m_packetData.begin(), m_packetData.begin() + m_packetLength);
                m_spsKept = true;
            } else if (type == 8) {
                m_pps.assign(m_packetData.begin(), m_packetData.begin() + m_packetLength);
                m_ppsKept = true;
            } else if (type == 5 && m_spsKept && m_ppsKept && !m_injected) {
                // The library starts from a complete sequence: SPS, PPS and
                // the IDR picture in one packet.
                m_packetLength = 0;
                // The combined size must fit kInputSize; if it does not, this IDR is dropped and
                // sync waits for the next one.
                if (!appendToPacket(m_sps.data(), int(m_sps.size())) ||
                    !appendToPacket(m_pps.data(), int(m_pps.size())) || !appendToPacket(unit, n)) {
                    m_packetLength = 0;
                    m_streamFaultLog.error(m_log, "%s: NALU size too big.", name);
                    continue;
                }
                // Only start clears m_injected, so the sets are injected once per start and later
                // IDRs go in alone.
                m_injected = true;
                m_synced = true;
            }
            // Sets seen before sync are stored rather than fed, and the loop reads on.
            if (!m_synced) continue;
        }
        if (m_packetLength > 3) {
            m_lastUnitType = type;
            const int r = feedPacket();
            if (r != kContinue) return r;
        }
    }
}
