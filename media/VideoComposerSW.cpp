/*
 * Composes streams in software into one I420 picture of the output size. lockComposedFrame holds
 * the mutex and returns the last picture untouched unless m_dirty was set (by sortStreams or
 * setOutputSize) or some stream has a new picture. Otherwise it clears the whole output through
 * resetOutput and redraws every stream in drawing order, so higher priorities overwrite lower
 * ones. drawStream turns a stream's layout and picture size into a Box of output pixels and passes
 * it to fillBox, copyBox or blendBox, the last for I420A pictures.
 */
#include "media/VideoComposerSW.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "media/RendererVideoVCompSW.h"
#include "codec/picture/FrameRescaler.h"
#include "codec/picture/PixelFormat.h"

namespace {

using Layout = InternalRendererVCompLayout;

// Rounds down to even (-3 gives -4), because I420 shares one chroma sample among two columns and
// two rows, so box positions and sizes must be even.
int even(int v) { return v & ~1; }
int trunc32(double v) { return static_cast<int>(std::trunc(v)); }

}  // namespace

// One stream's box in output pixels. The scaled picture is bw x sh; its
// columns from cx and rows from cy show at (px, py). The luma and chroma
// extents are already clipped to the output and to the scaled picture.
struct VideoComposerSW::Box {
    int px = 0, py = 0;
    int bw = 0, sh = 0;
    int cx = 0, cy = 0;
    int lumaW = 0, lumaH = 0;
    int chromaW = 0, chromaH = 0;
};

VideoComposerSW::VideoComposerSW(const char* name)
    : VideoComposer(KIND_SOFTWARE, name, PixelFormat::I420 | PixelFormat::I420A),
      m_logger(UniLogger::getLogger("libbrantelmm.VideoComposerSW")) {}

// Drops the output under the mutex, which compositions also hold.
VideoComposerSW::~VideoComposerSW() {
    UniMutexLock lock(m_mutex);
    m_output = nullptr;
}

RendererVideoVComp* VideoComposerSW::createStream(const char* name) {
    return new RendererVideoVCompSW(this, name, 0);
}

// Marks the output stale, so the next lockComposedFrame redraws in the new order even when no
// picture changed.
void VideoComposerSW::sortStreams() {
    UniMutexLock lock(m_mutex);
    VideoComposer::sortStreams();
    m_dirty = true;
}

// Only records the size; the buffer takes it at the next resetOutput.
bool VideoComposerSW::setOutputSize(int width, int height) {
    if (width <= 0 || height <= 0) return false;
    UniMutexLock lock(m_mutex);
    m_outWidth = width;
    m_outHeight = height;
    m_dirty = true;
    return true;
}

void VideoComposerSW::resetOutput() {
    UniMutexLock lock(m_mutex);
    if (m_output) {
        // A buffer that cannot take the new format is dropped, and lockComposedFrame then returns
        // null.
        if (!m_output->setFormat(m_outWidth, m_outHeight, PixelFormat::I420)) m_output = nullptr;
    } else if (m_outWidth >= 1 && m_outHeight >= 1) {
        m_output = UniRef<UniImgBuffer>(new UniImgBuffer(m_outWidth, m_outHeight, PixelFormat::I420));
        // A new buffer is kept only when its length is positive and it holds at least that many
        // bytes.
        if (m_output->getLength() <= 0 || m_output->getSize() < m_output->getLength()) m_output = nullptr;
    }
    if (m_output) {
        // Planes follow in the order Y, U, V, each chroma plane halved both ways; 640x360 gives
        // 230400 luma bytes and 57600 for each chroma plane.
        const size_t luma = static_cast<size_t>(m_outWidth) * m_outHeight;
        const size_t chroma = static_cast<size_t>(m_outWidth / 2) * (m_outHeight / 2);
        uint8_t* p = m_output->getData();
        std::memset(p, kBackgroundY, luma);
        std::memset(p + luma, kBackgroundU, chroma);
        std::memset(p + luma + chroma, kBackgroundV, chroma);
    }
    m_dirty = false;
}

uint8_t* VideoComposerSW::lockComposedFrame(int& width, int& height, int& pixelFormat) {
    // Taken before anything else, so the caller must unlock after every outcome, including a null
    // result.
    m_mutex.lock();  // the caller unlocks
    width = m_outWidth;
    height = m_outHeight;
    pixelFormat = PixelFormat::I420;
    const int n = getDrawingCount();
    if (!m_dirty.load() && m_output) {
        bool fresh = false;
        // Stops at the first stream that reports a new picture.
        for (int i = 0; i < n && !fresh; ++i)
            fresh = static_cast<RendererVideoVCompSW*>(getDrawingStream(i))->hasNewPicture();
        if (!fresh) return m_output->getData();
    }
    resetOutput();
    if (!m_output) return nullptr;
    // Every stream is redrawn, not only fresh ones, because the reset cleared the whole output;
    // later entries of the drawing order draw over earlier ones.
    for (int i = 0; i < n; ++i) drawStream(static_cast<RendererVideoVCompSW*>(getDrawingStream(i)));
    // The scaling quality is taken only after drawing, so a requested change shows from the next
    // redraw.
    m_quality = m_requestedQuality.load();
    return m_output->getData();
}

void VideoComposerSW::drawStream(RendererVideoVCompSW* s) {
    if (!s->isStarted()) return;
    const Layout& lay = s->getLayout();
    const int W = m_outWidth, H = m_outHeight;
    // All geometry is in units of the output width: Y is multiplied by H/W so that Y*W equals
    // lay.y*H, and the nominal box is S wide and S*ratio high.
    const double ratio = static_cast<double>(H) / (W < 1 ? 1 : W);
    const double X = lay.x, Y = ratio * lay.y, S = lay.scale;

    UniRef<UniImgBuffer> P = s->takePicture();
    UniLockGuard<UniImgBuffer> pictureLock(P.get());
    // ah is the picture height multiplied by the picture's getScale value and serves as its height
    // in every aspect sum.
    const double a = P ? P->getScale() : 1.0;
    const int pw = P ? P->getWidth() : 0;
    const int ph = P ? P->getHeight() : 0;
    const double ah = a * ph;
    const int format = P ? P->getFormat() : 0;
    // A picture in a format this composer cannot draw counts as none.
    const bool usable = pw >= 1 && ah > 0 && (format == PixelFormat::I420 || format == PixelFormat::I420A);

    double wf = 1.0, hn = ratio, oy = 0.0, X2 = X, Y2 = Y;
    if (!usable) {
        pictureLock.unlock();
        P = nullptr;
        // An unusable picture either leaves the box untouched (ignore_if_invalid) or has the whole
        // nominal box filled with background, since wf, hn and the corner keep their defaults.
        if (lay.has(Layout::IGNORE_IF_INVALID)) return;
    } else {
        if (lay.has(Layout::KEEP_ASPECT_RATIO)) {
            // Taken when the picture is no taller than the box or when top and bottom may be cut;
            // otherwise the box is narrowed. With a 640x360 output (ratio 0.5625), a 640x480
            // picture and no crop, ah 480 exceeds 360, so wf = 360 / 480 = 0.75.
            if (lay.has(Layout::CROP_Y) || ah <= ratio * pw) {
                const double r = ah / pw;
                // With crop_y in that example, r = 0.75 > 0.5625, so oy = 0.09375; at scale 1 this
                // gives cy = 60 and sh = 360 + 120 = 480, showing rows 60 to 419 of the scaled
                // picture.
                if (!lay.has(Layout::CROP_X) ? r > ratio : r >= ratio) {
                    oy = (r - ratio) / 2;  // top and bottom cut off equally
                } else if (!lay.has(Layout::CROP_X)) {
                    hn = r;  // the box becomes lower
                } else {
                    // With crop_x the box grows wider than S: a picture with r 0.5625 in an output
                    // with ratio 0.75 gives wf 1.333, and at W 640 the scaled picture is 852 wide
                    // with cx 106.
                    wf = ratio / r;  // left and right cut off equally
                }
            } else {
                wf = ratio * pw / ah;  // the box becomes narrower
            }
        }
        // A picture wider than its box (crop_x) shows its middle columns
        // across the whole box, so it starts at the box's left edge.
        if (wf > 1) X2 = X;
        else if (lay.has(Layout::HALIGN_CENTER)) X2 = X + S * (1 - wf) / 2;
        else if (lay.has(Layout::HALIGN_RIGHT)) X2 = X + S * (1 - wf);
        // Heights are in width units too, so the free height of the box is S*(ratio - hn).
        if (lay.has(Layout::VALIGN_CENTER)) Y2 = Y + S * (ratio - hn) / 2;
        else if (lay.has(Layout::VALIGN_BOTTOM)) Y2 = Y + S * (ratio - hn);
    }

    const int bw0 = trunc32(S * wf * W), bh0 = trunc32(S * hn * W), fw = trunc32(S * W);
    const int vw = std::min(bw0, fw);
    Box b;
    // A box that would start left of or above the output is moved to 0 rather than cut.
    b.px = even(std::max(0, trunc32(X2 * W)));
    b.py = even(std::max(0, trunc32(Y2 * W)));
    b.bw = even(bw0);
    const int bh = even(bh0);
    b.cy = even(trunc32(S * oy * W));
    b.cx = even(std::max(0, (bw0 - vw) >> 1));
    // The scaled picture holds the visible rows plus the cut-off rows above and below them.
    b.sh = bh + 2 * std::max(0, b.cy);
    // Nothing is drawn when the box starts outside the output or has no size.
    if (b.px >= W || b.py >= H || bw0 <= 0 || bh0 <= 0) return;
    // Clip to the output (and, for the picture, to the scaled copy).
    const int srcW = P ? b.bw - b.cx : bw0;
    b.lumaW = std::max(0, std::min({even(vw), W - b.px, srcW}));
    b.lumaH = std::min(bh, H - b.py);
    b.chromaW = std::max(0, std::min({vw >> 1, W / 2 - b.px / 2, P ? srcW / 2 : (bw0 >> 1)}));
    b.chromaH = std::min(bh0 >> 1, H / 2 - b.py / 2);
    if (!P) {
        // Without a picture the box shows background, hiding the lower-priority streams beneath
        // it.
        fillBox(b);
        return;
    }
    // The result is read as a bw x sh I420 picture by copyBox and blendBox; null skips the stream.
    const uint8_t* src = s->getScaledImage(P.get(), b.bw, b.sh, m_quality);
    if (!src) return;
    if (format == PixelFormat::I420A) blendBox(b, src);
    else copyBox(b, src);
}

void VideoComposerSW::fillBox(const Box& b) {
    const int W = m_outWidth, H = m_outHeight;
    uint8_t* y = m_output->getData();
    uint8_t* u = y + static_cast<size_t>(W) * H;
    uint8_t* v = u + static_cast<size_t>(W / 2) * (H / 2);
    for (int r = 0; r < b.lumaH; ++r)
        std::memset(y + static_cast<size_t>(b.py + r) * W + b.px, kBackgroundY, static_cast<size_t>(b.lumaW));
    for (int r = 0; r < b.chromaH; ++r) {
        const size_t at = static_cast<size_t>(b.py / 2 + r) * (W / 2) + b.px / 2;
        std::memset(u + at, kBackgroundU, static_cast<size_t>(b.chromaW));
        std::memset(v + at, kBackgroundV, static_cast<size_t>(b.chromaW));
    }
}

void VideoComposerSW::copyBox(const Box& b, const uint8_t* src) {
    const int W = m_outWidth, H = m_outHeight;
    uint8_t* y = m_output->getData();
    // When the scaled picture is exactly the output size, at the origin and not cut at the left,
    // the whole frame is copied at once.
    if (b.bw == W && b.sh == H && b.px == 0 && b.py == 0 && b.cx == 0) {
        std::memcpy(y, src, static_cast<size_t>(getFrameBufferSize(PixelFormat::I420, W, H)));
        return;
    }
    uint8_t* u = y + static_cast<size_t>(W) * H;
    uint8_t* v = u + static_cast<size_t>(W / 2) * (H / 2);
    // Source planes follow the same Y, U, V order at the scaled size; rows start at cy and columns
    // at cx, halved for chroma.
    const size_t srcLuma = static_cast<size_t>(b.bw) * b.sh;
    const size_t srcChroma = static_cast<size_t>(b.bw / 2) * (b.sh / 2);
    for (int r = 0; r < b.lumaH; ++r)
        std::memcpy(y + static_cast<size_t>(b.py + r) * W + b.px,
                    src + static_cast<size_t>(b.cy + r) * b.bw + b.cx, static_cast<size_t>(b.lumaW));
    for (int r = 0; r < b.chromaH; ++r) {
        const size_t at = static_cast<size_t>(b.py / 2 + r) * (W / 2) + b.px / 2;
        const size_t from = static_cast<size_t>(b.cy / 2 + r) * (b.bw / 2) + b.cx / 2;
        std::memcpy(u + at, src + srcLuma + from, static_cast<size_t>(b.chromaW));
        std::memcpy(v + at, src + srcLuma + srcChroma + from, static_cast<size_t>(b.chromaW));
    }
}

void VideoComposerSW::blendBox(const Box& b, const uint8_t* src) {
    // The output under the box becomes a picture of its own, the scaled
    // picture is blended onto it (its cut-off parts fall outside), and the
    // result goes back: nothing outside the box is touched.
    const int w = b.lumaW, h = b.lumaH;
    // Below two pixels the box has no chroma row or column to blend.
    if (w < 2 || h < 2) return;
    const size_t luma = static_cast<size_t>(w) * h;
    const size_t chroma = static_cast<size_t>(w / 2) * (h / 2);
    // The box must fit the scratch buffer as one I420 picture: w*h luma bytes plus two planes of
    // (w/2)*(h/2).
    if (luma + 2 * chroma > static_cast<size_t>(kScratchBytes)) {
        m_logger->warn("Box of %dx%d too large to blend", w, h);
        return;
    }
    // Allocated on first use and reused for later blends.
    if (!m_scratch[0]) m_scratch[0].reset(new uint8_t[kScratchBytes]);
    uint8_t* box = m_scratch[0].get();
    const int W = m_outWidth, H = m_outHeight;
    uint8_t* y = m_output->getData();
    uint8_t* u = y + static_cast<size_t>(W) * H;
    uint8_t* v = u + static_cast<size_t>(W / 2) * (H / 2);
    auto transfer = [&](bool toBox) {
        for (int r = 0; r < h; ++r) {
            uint8_t* out = y + static_cast<size_t>(b.py + r) * W + b.px;
            uint8_t* in = box + static_cast<size_t>(r) * w;
            toBox ? std::memcpy(in, out, static_cast<size_t>(w)) : std::memcpy(out, in, static_cast<size_t>(w));
        }
        // Chroma copies are clipped to the output's halved planes, while scratch chroma rows keep
        // the stride w/2.
        const int cw = std::min(w / 2, W / 2 - b.px / 2), chh = std::min(h / 2, H / 2 - b.py / 2);
        for (int r = 0; r < chh; ++r) {
            const size_t at = static_cast<size_t>(b.py / 2 + r) * (W / 2) + b.px / 2;
            uint8_t* bu = box + luma + static_cast<size_t>(r) * (w / 2);
            uint8_t* bv = bu + chroma;
            if (toBox) {
                std::memcpy(bu, u + at, static_cast<size_t>(cw));
                std::memcpy(bv, v + at, static_cast<size_t>(cw));
            } else {
                std::memcpy(u + at, bu, static_cast<size_t>(cw));
                std::memcpy(v + at, bv, static_cast<size_t>(cw));
            }
        }
    };
    transfer(true);
    // The offsets -cx and -cy line the scaled picture's visible columns and rows up with the
    // scratch picture's top left corner.
    FrameRescaler::overlay(box, w, h, src, b.bw, b.sh, -b.cx, -b.cy);
    transfer(false);
}
