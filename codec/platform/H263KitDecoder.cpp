/*
 * Provides the H263P_* decoder calls over libavcodec's H.263 decoder. H263P_DecodeFrame pulls
 * bytes through the caller's callback into a pending buffer, and nextPicture cuts one picture from
 * one start code to the next. parseHeader then reads TR, the extended type's annex bits, clock and
 * ETR, while HeaderState carries extended-type settings from one picture to the next. The picture
 * goes to libavcodec as one packet and is decoded into a frame taken from the caller's pool. That
 * frame stays in use until H263P_ReleaseFrame, and the getters read its fields.
 */
#include "codec/platform/H263KitDecoder.h"

#include <cstring>
#include <numeric>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

// One pool slot: its libavcodec frame plus what DecodeFrame copied from the header. inUse marks
// the slot as taken, and hasPicture says av holds a decoded picture; the defaults are the 256-step
// TR and the 30000/1001 clock.
struct H263PFrame {
    AVFrame* av = nullptr;
    bool inUse = false;
    bool hasPicture = false;
    uint32_t flags = 0;
    const char* type = "p";
    int temporalReference = 0;
    int modulus = 256;
    int clockNumerator = 30000;
    int clockDenominator = 1001;
    uint32_t annex = 0;
};

struct H263PFramePool {
    std::vector<H263PFrame> frames;
};

namespace {

// The header fields the layer reads itself; the extended-type ones hold
// until a picture with UFEP = 1 changes them.
struct HeaderState {
    // Set once a UFEP = 1 header has been read; until then a UFEP = 0 header is refused.
    bool haveOptional = false;
    bool customClock = false;
    // Clock divisor times conversion code; 60060 is 60 * 1001, the standard clock.
    int clockProduct = 60060;
    uint32_t optionalAnnex = 0;
};

// Maps an annex letter to its bit: 'A' (65) gives bit 0 since 64 % 32 = 0, and 'D' gives bit 3.
constexpr uint32_t annexBit(char letter) { return 1u << ((letter - 1) % 32); }

// Reads bits most significant first from a byte span.
class Bits {
public:
    Bits(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    // -1 past the end.
    int read(int n) {
        int v = 0;
        for (int i = 0; i < n; ++i) {
            // Running out in the middle of a value also answers -1, and the bits already gathered
            // are dropped.
            if (m_pos >= m_size * 8) return -1;
            v = (v << 1) | ((m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1);
            ++m_pos;
        }
        return v;
    }
    // skip does not check the end; a later read past it answers -1.
    void skip(int n) { m_pos += static_cast<size_t>(n); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

struct PictureHeader {
    int temporalReference = 0;
    int modulus = 256;
    int clockProduct = 60060;
    uint32_t annex = 0;
};

// Reads the picture header after the start code; false when it is malformed.
bool parseHeader(const uint8_t* data, size_t size, HeaderState& state, PictureHeader& out) {
    Bits bits(data, size);
    // The 22 bits of the picture start code come first; TR follows, then the two fixed PTYPE bits,
    // which must read 1 then 0.
    bits.skip(22);
    int tr = bits.read(8);
    if (tr < 0 || bits.read(1) != 1 || bits.read(1) != 0) return false;
    bits.skip(3);  // split screen, document camera, freeze release
    const int format = bits.read(3);
    // Source format 0, 6 or a failed read is refused; 7 means the extended PLUSPTYPE follows.
    if (format <= 0 || format == 6) return false;
    if (format != 7) {
        // The remaining five PTYPE bits are the coding type, then the D, E, F and G option flags
        // in bits 3 to 0.
        const int rest = bits.read(5);
        if (rest < 0) return false;
        if (rest & 8) out.annex |= annexBit('D');
        if (rest & 4) out.annex |= annexBit('E');
        if (rest & 2) out.annex |= annexBit('F');
        if (rest & 1) out.annex |= annexBit('G');
        out.temporalReference = tr;
        // A plain header always answers the 8-bit TR and the standard clock, leaves HeaderState
        // alone and adds no PLUSPTYPE bit.
        out.modulus = 256;
        out.clockProduct = 60060;
        return true;
    }
    // UFEP 1 carries the full optional part; UFEP 0 reuses what an earlier UFEP 1 header stored;
    // any other value is refused.
    const int ufep = bits.read(3);
    if (ufep == 1) {
        const int sourceFormat = bits.read(3);
        const int options = bits.read(15);
        // The low four bits of the 15-bit OPPTYPE must read 1000.
        if (sourceFormat <= 0 || options < 0 || (options & 0xF) != 0x8) return false;
        // Bit 14 is the custom clock flag, and bits 13 down to 4 map in order to the annexes in
        // kOrder.
        state.customClock = (options >> 14) & 1;
        static constexpr char kOrder[] = "DEFIJKNRST";
        uint32_t annex = 0;
        for (int i = 0; i < 10; ++i)
            if ((options >> (13 - i)) & 1) annex |= annexBit(kOrder[i]);
        state.optionalAnnex = annex;
        state.haveOptional = true;
        // The 9-bit MPPTYPE must end in 001.
        const int mandatory = bits.read(9);
        if (mandatory < 0 || (mandatory & 7) != 1) return false;
        // A set CPM bit is followed by two PSBI bits.
        if (bits.read(1) == 1) bits.skip(2);  // CPM, PSBI
        if (sourceFormat == 6) {
            // A custom picture format has 23 bits; an aspect code of 0xF in the top four bits adds
            // 16 more.
            const int cpfmt = bits.read(23);
            if (cpfmt < 0) return false;
            if ((cpfmt >> 19) == 0xF) bits.skip(16);  // extended pixel aspect
        }
        // With a custom clock, one bit chooses 1001 or 1000 and a 7-bit divisor follows, with 0
        // refused; code 1 and divisor 30 give 30030.
        if (state.customClock) {
            const int code = bits.read(1);
            const int divisor = bits.read(7);
            if (divisor <= 0) return false;
            state.clockProduct = divisor * (code ? 1001 : 1000);
        } else {
            state.clockProduct = 60060;
        }
    } else if (ufep == 0 && state.haveOptional) {
        const int mandatory = bits.read(9);
        if (mandatory < 0 || (mandatory & 7) != 1) return false;
        if (bits.read(1) == 1) bits.skip(2);
    } else {
        return false;
    }
    // Every extended-type picture gets the PLUSPTYPE bit on top of the stored annexes.
    out.annex = state.optionalAnnex | H263P_ANNEX_PLUSPTYPE;
    out.clockProduct = state.clockProduct;
    if (state.customClock) {
        // With a custom clock, two ETR bits extend TR to 10 bits counting modulo 1024: ETR 1 with
        // TR 5 gives 261.
        const int etr = bits.read(2);
        if (etr < 0) return false;
        out.temporalReference = (etr << 8) | tr;
        out.modulus = 1024;
    } else {
        out.temporalReference = tr;
        out.modulus = 256;
    }
    return true;
}

}  // namespace

// pending holds bytes read but not yet cut, and picture holds the current cut, padded before
// decoding. ended latches the callback's end so the callback is not called again.
struct H263PDecoder {
    H263PFramePool* pool = nullptr;
    H263P_ReadByteCB readByte = nullptr;
    void* user = nullptr;
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    std::vector<uint8_t> pending;
    std::vector<uint8_t> picture;
    bool ended = false;
    HeaderState header;
    // Annex word of the last parsed header, answered when no frame is given.
    uint32_t annex = 0;

    bool pull() {
        if (ended) return false;
        const int b = readByte(user);
        if (b < 0) {
            ended = true;
            return false;
        }
        pending.push_back(static_cast<uint8_t>(b));
        return true;
    }
    bool isStartCode(size_t i) const {
        // Callers keep i + 2 inside pending. A start code is two zero bytes and then six fixed
        // bits 100000; the low two bits of the third byte already belong to TR.
        return pending[i] == 0 && pending[i + 1] == 0 && (pending[i + 2] & 0xFC) == 0x80;
    }
};

namespace {

// Cuts the next picture (start code up to the next one, or to the end of
// the stream) into d.picture. 1 found, 0 no more data, -1 too long.
int nextPicture(H263PDecoder& d, bool& skippedBytes) {
    skippedBytes = false;
    size_t i = 0;
    for (;;) {
        // The scan needs three bytes from i. At the end of the stream, bytes left without a start
        // code are dropped and reported as skipped.
        while (i + 3 > d.pending.size())
            if (!d.pull()) {
                if (!d.pending.empty()) skippedBytes = true;
                d.pending.clear();
                return 0;
            }
        if (d.isStartCode(i)) break;
        ++i;
        if (i > 4096) {  // keep the junk we scan from growing the buffer
            d.pending.erase(d.pending.begin(), d.pending.begin() + static_cast<long>(i));
            i = 0;
            skippedBytes = true;
        }
    }
    // Bytes before the start code are dropped and reported, which puts the no-PSC flag on the
    // frame.
    if (i > 0) {
        d.pending.erase(d.pending.begin(), d.pending.begin() + static_cast<long>(i));
        skippedBytes = true;
    }
    // The search for the next start code begins past this one's three bytes.
    size_t j = 3;
    for (;;) {
        while (j + 3 > d.pending.size())
            if (!d.pull()) {
                // The end of the stream closes the last picture with whatever is buffered.
                d.picture.assign(d.pending.begin(), d.pending.end());
                d.pending.clear();
                return 1;
            }
        if (d.isStartCode(j)) break;
        ++j;
        // An over-long picture is dropped up to the scan point and answers -1; the rest stays
        // pending for the next call.
        if (j > static_cast<size_t>(H263P_MAX_PICTURE_BYTES)) {
            d.pending.erase(d.pending.begin(), d.pending.begin() + static_cast<long>(j));
            return -1;
        }
    }
    // The next start code stays in pending, where it begins the next picture.
    d.picture.assign(d.pending.begin(), d.pending.begin() + static_cast<long>(j));
    d.pending.erase(d.pending.begin(), d.pending.begin() + static_cast<long>(j));
    return 1;
}

// Answers the first free slot, now marked in use, or null when every slot is taken.
H263PFrame* takeFrame(H263PFramePool* pool) {
    for (H263PFrame& f : pool->frames)
        if (!f.inUse) {
            f.inUse = true;
            return &f;
        }
    return nullptr;
}

}  // namespace

void H263P_Initialize(int value) { (void)value; }

H263PFramePool* H263P_CreateFramePool(int frames) {
    auto* pool = new H263PFramePool;
    // A zero or negative count still makes one slot.
    pool->frames.resize(static_cast<size_t>(frames > 0 ? frames : 1));
    for (H263PFrame& f : pool->frames) f.av = av_frame_alloc();
    return pool;
}

void H263P_DestroyFramePool(H263PFramePool* pool) {
    if (!pool) return;
    for (H263PFrame& f : pool->frames) av_frame_free(&f.av);
    delete pool;
}

H263PDecoder* H263P_CreateDecoder(H263PFramePool* pool, H263P_ReadByteCB readByte, void* user) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H263);
    // The codec lookup comes first, so a missing decoder answers null before anything is
    // allocated.
    if (!codec || !pool || !readByte) return nullptr;
    auto* d = new H263PDecoder;
    d->pool = pool;
    d->readByte = readByte;
    d->user = user;
    d->context = avcodec_alloc_context3(codec);
    d->packet = av_packet_alloc();
    if (d->context) {
        // One decoding thread; corrupt output is kept, and concealment stays off until
        // H263P_SetErrorRecoveryMode turns it on.
        d->context->thread_count = 1;
        d->context->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
        d->context->error_concealment = 0;
    }
    if (!d->context || !d->packet || avcodec_open2(d->context, codec, nullptr) < 0) {
        // Destroy copes with a partly built decoder, since libavcodec's free calls accept null
        // members.
        H263P_DestroyDecoder(d);
        return nullptr;
    }
    return d;
}

void H263P_DestroyDecoder(H263PDecoder* decoder) {
    if (!decoder) return;
    av_packet_free(&decoder->packet);
    avcodec_free_context(&decoder->context);
    delete decoder;
}

void H263P_SetDecoderOptions(H263PDecoder* decoder) { (void)decoder; }
void H263P_ResetDecoderState(H263PDecoder* decoder) { (void)decoder; }

void H263P_SetErrorRecoveryMode(H263PDecoder* decoder, int mode) {
    if (decoder && decoder->context)
        decoder->context->error_concealment = mode ? (FF_EC_GUESS_MVS | FF_EC_DEBLOCK) : 0;
}

int H263P_DecodeFrame(H263PDecoder* decoder, H263PFrame** out, H263PFrame* previous) {
    (void)previous;
    // *out is cleared first so that every failure leaves it null.
    if (out) *out = nullptr;
    if (!decoder || !out) return H263P_ERR_FAILED;
    H263PDecoder& d = *decoder;
    bool skipped = false;
    const int found = nextPicture(d, skipped);
    if (found == 0) return H263P_ERR_NO_DATA;
    if (found < 0) return H263P_ERR_FAILED;

    PictureHeader header;
    // A malformed header fails before any slot is taken.
    if (!parseHeader(d.picture.data(), d.picture.size(), d.header, header)) return H263P_ERR_FAILED;
    d.annex = header.annex;

    H263PFrame* frame = takeFrame(d.pool);
    // With no free slot the call answers H263P_ERR_NO_FRAME after the picture has already been
    // taken from the stream.
    if (!frame) return H263P_ERR_NO_FRAME;
    const size_t size = d.picture.size();
    // libavcodec needs AV_INPUT_BUFFER_PADDING_SIZE zero bytes after the data; the packet size
    // stays the real length.
    d.picture.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    d.packet->data = d.picture.data();
    d.packet->size = static_cast<int>(size);
    int r = avcodec_send_packet(d.context, d.packet);
    // Any earlier picture in the slot is dropped before a new one is received.
    av_frame_unref(frame->av);
    const bool sent = r >= 0;
    if (sent) r = avcodec_receive_frame(d.context, frame->av);
    // The packet only borrowed picture's bytes, so it is detached before picture is reused.
    d.packet->data = nullptr;
    d.packet->size = 0;
    // Only YUV 4:2:0 pictures are handed out; any other result frees the slot again.
    if (r < 0 || frame->av->format != AV_PIX_FMT_YUV420P) {
        av_frame_unref(frame->av);
        frame->inUse = false;
        return H263P_ERR_FAILED;
    }
    frame->hasPicture = true;
    frame->flags = 0;
    if (skipped) frame->flags |= H263P_FLAG_NO_PSC;
    if (frame->av->decode_error_flags || (frame->av->flags & AV_FRAME_FLAG_CORRUPT))
        frame->flags |= H263P_FLAG_STREAM;
    frame->type = frame->av->pict_type == AV_PICTURE_TYPE_I ? "i" : "p";
    frame->temporalReference = header.temporalReference;
    frame->modulus = header.modulus;
    // The clock is 1800000 / clockProduct in lowest terms: the standard 60060 gives gcd 60, so
    // 30000 / 1001.
    const int g = std::gcd(1800000, header.clockProduct);
    frame->clockNumerator = 1800000 / g;
    frame->clockDenominator = header.clockProduct / g;
    frame->annex = header.annex;
    *out = frame;
    return 0;
}

uint32_t H263P_GetErrorFlags(const H263PFrame* frame) { return frame ? frame->flags : 0; }

const char* H263P_GetFrameType(const H263PFrame* frame) { return frame ? frame->type : nullptr; }

// The frame's own annex word when a frame is given, else the decoder's last header.
uint32_t H263P_GetAnnexWord(const H263PDecoder* decoder, const H263PFrame* frame) {
    if (frame) return frame->annex;
    return decoder ? decoder->annex : 0;
}

// The pointers lead into the frame's libavcodec buffers and stay valid only until the frame is
// released or decoded into again.
bool H263P_GetPicture(const H263PFrame* frame, H263PPicture* picture) {
    if (!frame || !picture || !frame->hasPicture) return false;
    const AVFrame* f = frame->av;
    picture->y = f->data[0];
    picture->u = f->data[1];
    picture->v = f->data[2];
    picture->lumaStride = f->linesize[0];
    picture->chromaStride = f->linesize[1];
    picture->width = f->width;
    picture->height = f->height;
    picture->temporalReference = frame->temporalReference;
    return true;
}

void H263P_GetPictureClock(const H263PDecoder* decoder, const H263PFrame* frame, int* numerator,
                           int* denominator) {
    (void)decoder;
    // Without a frame the standard 30000/1001 clock is answered.
    int n = 30000, den = 1001;
    if (frame) {
        n = frame->clockNumerator;
        den = frame->clockDenominator;
    }
    if (numerator) *numerator = n;
    if (denominator) *denominator = den;
}

int H263P_GetTRModulus(const H263PFrame* frame) { return frame ? frame->modulus : 256; }

void H263P_DrawDiagnostics(H263PFrame* frame, H263PFrame* previous, int switchB, int switchA) {
    (void)frame;
    (void)previous;
    (void)switchB;
    (void)switchA;
}

// pool is unused: the slot is emptied in place and can be taken again.
void H263P_ReleaseFrame(H263PFramePool* pool, H263PFrame* frame) {
    (void)pool;
    if (!frame) return;
    av_frame_unref(frame->av);
    frame->inUse = false;
    frame->hasPicture = false;
}
