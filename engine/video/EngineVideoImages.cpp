// The pictures of the video routing: storing frames as source images,
// pushing them into the composers' streams, the capture callbacks, the
// denoise path and loading slides.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/streams/ArcHandler.h"
#include "base/streams/ByteStream.h"
#include "base/logging/UniLogger.h"
#include "codec/video/DecoderBMP.h"
#include "engine/calls/CallHandler.h"
#include "engine/video/EngineVideo.h"
#include "engine/core/VorlixCore.h"
#include "engine/platform/PictureRings.h"
#include "media/RendererVideoVComp.h"
#include "media/VideoComposer.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/PixelFormatConverter.h"
#include "codec/picture/VideoDenoise.h"

namespace PFC = PixelFormatConverter;

namespace {

using ImageLock = UniLockGuard<UniImgBuffer>;

// Locks the image only for the size check. A picture counts only when both dimensions are
// positive; otherwise putImage hands the stream nullptr.
bool hasPicture(UniImgBuffer* image) {
    ImageLock g(image);
    return image->getWidth() > 0 && image->getHeight() > 0;
}

// Icon sources form one contiguous range of source numbers. loadSlide stores these in the RGBA
// store instead of as I420.
bool isIcon(int source) {
    return source >= VIDEO_SRC_ICON_CPU_SATURATION && source <= VIDEO_SRC_ICON_ENCRYPTED_MEDIA;
}

// Case-insensitive suffix test. "Logo.RGBA" matches, while "rgba" alone is shorter than the
// five-character suffix and fails.
bool endsWithRgba(std::string_view name) {
    constexpr std::string_view kExt = ".rgba";
    if (name.size() < kExt.size()) return false;
    const std::string_view tail = name.substr(name.size() - kExt.size());
    for (size_t i = 0; i < kExt.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(tail[i])) != kExt[i]) return false;
    return true;
}

// Reads exactly length bytes; false on a short read.
bool readFully(Reader* reader, uint8_t* out, int length) {
    int done = 0;
    while (done < length) {
        const int n = reader->read(out + done, length - done);
        // A zero or negative count ends the loop with false, so a reader that stops giving bytes
        // cannot keep it spinning.
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

}  // namespace

// ---- storing frames

bool EngineVideo::convertInto(UniImgBuffer* image, const uint8_t* in, int length, int width, int height,
                              int pixelFormat) {
    // Writes into an image the caller has already shaped as I420 or I420A of width x height. p is
    // the luma plane size and q one chroma plane size; for example, 4x2 gives p=8 and q=2.
    uint8_t* out = image->getData();
    const int outLength = image->getLength();
    const int need = getFrameBufferSize(pixelFormat, width, height);
    const int p = width * height;
    const int q = (width / 2) * (height / 2);
    // A negative length means the caller does not know it. The frame is then taken as exactly the
    // size the format needs or, for a format without a known size, as the whole output buffer.
    if (length < 0) length = need >= 0 ? need : outLength;
    // Converters read the whole frame: a short one is refused, never read past.
    const bool whole = need >= 0 && length >= need;
    switch (pixelFormat) {
        case PixelFormat::RGB24:
            return whole && PFC::rgb24ToI420(in, out, width, height) == 1;
        // The target is I420A here, because storeSourceImage chooses it for RGB32. The alpha plane
        // follows the I420 planes with one byte per pixel, taken from every fourth input byte; for
        // example, pixel 2's alpha is in[11].
        case PixelFormat::RGB32: {
            if (!whole) return false;
            PFC::rgb32ToI420(in, out, width, height, false);
            uint8_t* alpha = out + getFrameBufferSize(PixelFormat::I420, width, height);
            for (int i = 0; i < p; ++i) alpha[i] = in[4 * i + 3];
            return true;
        }
        case PixelFormat::UYVY:
        case PixelFormat::HDYC: {
            if (!whole) return false;
            // The capturer's buffer is not ours to reorder in place.
            thread_local std::vector<uint8_t> yuy2;
            // thread_local gives each capturing thread its own scratch buffer, grown to the frame
            // size, so two captures at once do not share it.
            yuy2.resize(static_cast<size_t>(need));
            PFC::uyvyToYuy2(in, yuy2.data(), width, height);
            return PFC::yuy2ToI420(yuy2.data(), out, width, height) == 1;
        }
        case PixelFormat::YUY2:
            return whole && PFC::yuy2ToI420(in, out, width, height) == 1;
        case PixelFormat::YV12:
            if (!whole) return false;
            // YV12 stores V before U, while I420 stores U before V. The luma is copied as is and
            // the chroma planes swap places: with 4x2, input bytes 10-11 land at 8-9 and input
            // bytes 8-9 land at 10-11.
            std::memcpy(out, in, static_cast<size_t>(p));
            std::memcpy(out + p, in + p + q, static_cast<size_t>(q));
            std::memcpy(out + p + q, in + p, static_cast<size_t>(q));
            return true;
        // Luma only, and unlike the other formats a short frame is accepted. Missing luma is
        // filled with 16 and both chroma planes with 128. With 4x2 and length 5, three luma bytes
        // get 16 and the four chroma bytes get 128.
        case PixelFormat::MONO: {
            const int n = std::min(length, p);
            std::memcpy(out, in, static_cast<size_t>(n));
            std::memset(out + n, 16, static_cast<size_t>(p - n));
            std::memset(out + p, 128, static_cast<size_t>(2 * q));
            return true;
        }
        case PixelFormat::NV21:
            return whole && PFC::nv21ToI420(in, out, width, height) == 1;
        case PixelFormat::NV12:
            return whole && PFC::nv12ToI420(in, in + p, out, width, height) == 1;
        // Any other format, I420 and I420A included, is copied raw, clipped to the shorter of the
        // frame and the buffer.
        default:
            std::memcpy(out, in, static_cast<size_t>(std::max(0, std::min(length, outLength))));
            return true;
    }
}

// Returns 1 or 0. RGB32 and I420A input keep their alpha in an I420A image, and everything else
// becomes I420. The image is reshaped before the data is looked at, so a zero size or zero length
// leaves it empty with result 1. Null data with a nonzero length returns 0 after the reshape.
int EngineVideo::storeSourceImage(int source, const void* data, int length, int width, int height,
                                  int pixelFormat) {
    if (!validSource(source) || width < 0 || height < 0) return 0;
    UniImgBuffer* image = m_images[static_cast<size_t>(source)].get();
    ImageLock g(image);
    const int target =
        pixelFormat == PixelFormat::RGB32 || pixelFormat == PixelFormat::I420A ? PixelFormat::I420A : PixelFormat::I420;
    if (!image->setFormat(width, height, target)) return 0;
    if (length == 0 || width == 0 || height == 0) return 1;
    if (!data) return 0;
    return convertInto(image, static_cast<const uint8_t*>(data), length, width, height, pixelFormat) ? 1 : 0;
}

// Swaps blocks with picture instead of copying, so the caller gets the old block back to fill
// next. The stored scale is saved and put back because the swap would otherwise carry the incoming
// picture's scale.
void EngineVideo::takeSourceImage(int source, UniImgBuffer& picture) {
    UniImgBuffer* image = m_images[static_cast<size_t>(source)].get();
    ImageLock g(image);
    const double scale = image->getScale();
    image->swapPicture(picture);
    image->setScale(scale);
}

// Fills the RGBA store that the head-up display and icon sources are shown from, with the same
// size and null rules as storeSourceImage. I420 and I420A input is converted from its I420-sized
// part only. Formats other than RGB24, I420 and I420A are copied raw, clipped to the buffer.
int EngineVideo::storeSourceRGBA(int source, const void* data, int length, int width, int height,
                                 int pixelFormat) {
    if (!validSource(source) || width < 0 || height < 0) return 0;
    UniImgBuffer* image = m_rgba[static_cast<size_t>(source)].get();
    ImageLock g(image);
    if (!image->setFormat(width, height, PixelFormat::RGB32)) return 0;
    if (length == 0 || width == 0 || height == 0) return 1;
    if (!data) return 0;
    const auto* in = static_cast<const uint8_t*>(data);
    uint8_t* out = image->getData();
    const int need = getFrameBufferSize(pixelFormat, width, height);
    if (length < 0) length = need >= 0 ? need : image->getLength();
    switch (pixelFormat) {
        case PixelFormat::RGB24:
            return length >= need && PFC::rgb24ToRgb32(in, out, width, height, 255, 1) == 1 ? 1 : 0;
        case PixelFormat::I420:
        case PixelFormat::I420A:
            return length >= getFrameBufferSize(PixelFormat::I420, width, height) &&
                           PFC::i420ToRgb32(in, out, width, height, 255, 1) == 1
                       ? 1
                       : 0;
        default:
            std::memcpy(out, in, static_cast<size_t>(std::min(length, image->getLength())));
            return 1;
    }
}

// A size of 0 x 0 makes hasPicture false, so the next push hands nullptr to every stream showing
// this source.
void EngineVideo::emptyImage(int source) {
    UniImgBuffer* image = m_images[static_cast<size_t>(source)].get();
    ImageLock g(image);
    image->setSize(0, 0);
}

// Both images stay locked during the copy. The result is false when the copy fails or leaves the
// target without a width.
bool EngineVideo::copyImage(int from, int to) {
    UniImgBuffer* src = m_images[static_cast<size_t>(from)].get();
    UniImgBuffer* dst = m_images[static_cast<size_t>(to)].get();
    ImageLock a(src);
    ImageLock b(dst);
    // An empty slide empties the target too: nothing of the old picture
    // may stay where the slide should be.
    return dst->copyFrom(*src) && dst->getWidth() > 0;
}

// Null for a source outside the valid range; otherwise a shared reference to the stored image.
UniRef<UniImgBuffer> EngineVideo::getSourceImage(int source) const {
    return validSource(source) ? m_images[static_cast<size_t>(source)] : nullptr;
}

UniRef<UniImgBuffer> EngineVideo::getSourceRGBA(int source) const {
    return validSource(source) ? m_rgba[static_cast<size_t>(source)] : nullptr;
}

// Copies rather than swaps, so the camera image stays in place for the renderers. The buffer is
// reshaped to the camera's size as I420, and exactly that I420 length is copied. With no buffer or
// no camera picture the result is false, and width and height keep their old values.
bool EngineVideo::copyCameraImage(UniImgBuffer* buffer, int& width, int& height) {
    UniImgBuffer* camera = m_images[VIDEO_SRC_CAM].get();
    ImageLock g(camera);
    const int w = camera->getWidth(), h = camera->getHeight();
    if (!buffer || w <= 0 || h <= 0) return false;
    ImageLock b(buffer);
    if (!buffer->setFormat(w, h, PixelFormat::I420)) return false;
    std::memcpy(buffer->getData(), camera->getData(), static_cast<size_t>(buffer->getLength()));
    buffer->setScale(camera->getScale());
    width = w;
    height = h;
    return true;
}

// ---- pushing

void EngineVideo::putImage(RendererVideoVComp* stream, int source, bool& converted) {
    const int format = stream->getPixelFormat();
    UniImgBuffer* image = m_images[static_cast<size_t>(source)].get();
    UniImgBuffer* rgba = m_rgba[static_cast<size_t>(source)].get();
    // The head-up display exists only in the RGBA store and is never converted from I420, so only
    // RGB32 streams show it.
    if (source == VIDEO_SRC_HEAD_UP_DISPLAY) {
        if (format == PixelFormat::RGB32) stream->setImage(hasPicture(rgba) ? rgba : nullptr, 0);
        return;
    }
    if (format == PixelFormat::I420) {
        stream->setImage(hasPicture(image) ? image : nullptr, 0);
    } else if (format == PixelFormat::RGB32) {
        if (!converted) {
            converted = true;
            ImageLock a(image);
            ImageLock b(rgba);
            const int w = image->getWidth(), h = image->getHeight();
            // converted is already set at this point, so a failed reshape is not retried in this
            // push. The RGBA store then keeps its previous picture, and that picture is what gets
            // shown.
            if (w > 0 && h > 0 && rgba->setFormat(w, h, PixelFormat::RGB32))
                PFC::i420ToRgb32(image->getData(), rgba->getData(), w, h, 255, 1);
        }
        stream->setImage(hasPicture(rgba) ? rgba : nullptr, 0);
    }
}

// For each existing composer, the source goes to the stream its route names. On the main composer
// it also goes to a stream named after the source itself. The result is 1 for any valid source,
// whether or not a stream took the picture; for example, a source routed to RGB32 streams on two
// composers is converted only once.
int EngineVideo::pushSource(int source) {
    if (!validSource(source)) return 0;
    bool converted = false;
    for (int c = 0; c < VCOMP_COUNT; ++c) {
        VideoComposer* composer = composerAt(c);
        if (!composer) continue;
        if (c == VCOMP_MAIN && std::string_view(getSourceName(source)) != "VIDEO_SRC_UNKNOWN") {
            UniRef<RendererVideoVComp> own(composer->findStream(getSourceName(source)));
            if (own) putImage(own.get(), source, converted);
        }
        // A negative route means this composer does not show the source.
        const int d = getRoute(c, source);
        if (d < 0) continue;
        UniRef<RendererVideoVComp> stream(composer->findStream(getDestinationName(d)));
        if (stream) putImage(stream.get(), source, converted);
    }
    return 1;
}

// ---- capture

void EngineVideo::handToPlatform(int source, bool presentation, bool local) {
    // Only a main composer that is also a PictureRings takes ring images. local is checked first,
    // so the camera goes to the local ring even if presentation is set.
    UniRef<VideoComposer> main = getComposer(VCOMP_MAIN);
    auto* platform = dynamic_cast<PictureRings*>(main.get());
    if (!platform) return;
    UniImgBuffer* image = m_images[static_cast<size_t>(source)].get();
    platform->setRingImage(local ? PictureRings::kLocal
                                 : presentation ? PictureRings::kPresentation : PictureRings::kRemote,
                           image);
}

// The capturer is matched against the table under m_lock, and its reference is copied out before
// the lock is released. Slot 0 is the camera path; any other slot i stores straight into source i.
void EngineVideo::onCapturedData(Capturer* capturer, const void* data, int length) {
    int index = -1;
    UniRef<CapturerVideo> device;
    {
        UniMutexLock g(m_lock);
        for (int i = 0; i < kCapturerSources && index < 0; ++i)
            if (m_capturers[static_cast<size_t>(i)].get() == capturer) {
                index = i;
                device = m_capturers[static_cast<size_t>(i)];
            }
    }
    if (index < 0) return;
    const int format = device->getPixelFormat();
    const int width = device->getWidth();
    const int height = device->getHeight();
    // A device that reports no size has its frame dropped before any conversion.
    if (width <= 0 || height <= 0) return;
    const auto* in = static_cast<const uint8_t*>(data);
    if (index > 0) {
        // A decoded picture is taken over whole: one copy between the
        // decoder and the renderers, the decoder's own.
        if (UniImgBuffer* offered = offeredPicture(device.get(), in, width, height, format))
            takeSourceImage(index, *offered);
        else
            storeSourceImage(index, in, length, width, height, format);
        // The device's pixel aspect becomes the image scale, and a zero or negative aspect falls
        // back to 1.0.
        const double aspect = device->getPixelAspect();
        {
            UniImgBuffer* image = m_images[static_cast<size_t>(index)].get();
            ImageLock g(image);
            image->setScale(aspect > 0.0 ? aspect : 1.0);
        }
        // Remote pictures reach the platform's rings only while there is a call handler for the
        // current line. VIDEO_SRC_LINE_0_REMOTE_H239 goes to the presentation ring and the other
        // slots to the remote ring.
        if (composerAt(VCOMP_MAIN) && m_core && m_core->getCallHandler(m_currentLine.load()))
            handToPlatform(index, index == VIDEO_SRC_LINE_0_REMOTE_H239, false);
        return;
    }
    // storeCamera chooses between slide, denoise, offered picture and plain conversion. The camera
    // image is then handed to the local ring whenever a main composer exists, whatever storeCamera
    // returned.
    storeCamera(in, length, width, height, format, offeredPicture(device.get(), in, width, height, format));
    if (composerAt(VCOMP_MAIN)) handToPlatform(VIDEO_SRC_CAM, false, true);
}

// A picture is offered only for I420 data whose bytes are the capturer's picture itself, with the
// same data pointer, size and format. In every other case the result is nullptr and the bytes are
// converted instead.
UniImgBuffer* EngineVideo::offeredPicture(CapturerVideo* capturer, const uint8_t* data, int width, int height,
                                          int pixelFormat) {
    if (pixelFormat != PixelFormat::I420) return nullptr;
    UniImgBuffer* picture = capturer->takePicture();
    const bool same = picture && picture->getFormat() == PixelFormat::I420 && picture->getWidth() == width &&
                      picture->getHeight() == height && picture->getData() == data;
    return same ? picture : nullptr;
}

bool EngineVideo::storeCamera(const uint8_t* data, int length, int width, int height, int pixelFormat,
                              UniImgBuffer* offered) {
    // The slides replace the camera before anything else sees the frame,
    // the denoise path included: what goes to the peer follows the flags.
    if (m_lines[0].onHold.load()) return copyImage(VIDEO_SRC_SLIDE_CALL_ON_HOLD, VIDEO_SRC_CAM);
    if (m_privacy.load()) return copyImage(VIDEO_SRC_SLIDE_PRIVACY_MODE, VIDEO_SRC_CAM);
    // With denoising on, the frame is converted into the raw source and filtered into the camera
    // image, without taking any offered picture. True is returned even when the filtering stops
    // early.
    if (m_denoiseEnabled.load()) {
        denoiseCamera(data, length, width, height, pixelFormat);
        return true;
    }
    // A picture the camera offers is taken over whole: the one copy between
    // the camera and the encoder is then the encoder's.
    if (offered) {
        takeSourceImage(VIDEO_SRC_CAM, *offered);
        return true;
    }
    return storeSourceImage(VIDEO_SRC_CAM, data, length, width, height, pixelFormat) == 1;
}

// Converts the frame into kRawCameraSource, then filters each I420 plane against the reference
// frame into the camera image. The denoisers are copied out under m_lock so the filtering runs
// without holding it. With 4x2, the planes are Y at offset 0 (8 bytes), U at 8 and V at 10 (2
// bytes each).
void EngineVideo::denoiseCamera(const uint8_t* data, int length, int width, int height, int pixelFormat) {
    if (storeSourceImage(kRawCameraSource, data, length, width, height, pixelFormat) != 1) return;
    std::array<UniRef<VideoDenoise>, 3> denoisers;
    {
        UniMutexLock g(m_lock);
        denoisers = m_denoisers;
    }
    UniImgBuffer* raw = m_images[kRawCameraSource].get();
    UniImgBuffer* camera = m_images[VIDEO_SRC_CAM].get();
    UniImgBuffer* reference = m_denoiseReference.get();
    ImageLock a(raw);
    ImageLock b(camera);
    ImageLock c(reference);
    if (!camera->setFormat(width, height, PixelFormat::I420)) return;
    // After a size change the reference is the current raw frame itself, so the first frame at a
    // new size is filtered against itself.
    if (reference->getWidth() != width || reference->getHeight() != height) reference->copyFrom(*raw);
    const int p = width * height;
    const int q = (width / 2) * (height / 2);
    const struct {
        int offset, w, h, size;
    } planes[3] = {{0, width, height, p}, {p, width / 2, height / 2, q}, {p + q, width / 2, height / 2, q}};
    for (int i = 0; i < 3; ++i) {
        const auto& pl = planes[i];
        const uint8_t* in = raw->getData() + pl.offset;
        uint8_t* out = camera->getData() + pl.offset;
        const int r = denoisers[static_cast<size_t>(i)]
                          ? denoisers[static_cast<size_t>(i)]->denoise(reference->getData() + pl.offset, out, 0,
                                                                       kDenoiseStrength, pl.w, pl.h, in)
                          : VideoDenoise::NOT_AVAILABLE;
        // A filter that wrote nothing must not leave the previous frame.
        if (r < 0) std::memcpy(out, in, static_cast<size_t>(pl.size));
    }
    // The reference becomes the unfiltered frame, not the filtered output, for the next call.
    reference->copyFrom(*raw);
}

// A presentation request is refused with false. The three per-plane denoisers are created on first
// use and kept when denoising is turned off, so later level changes still reach them.
bool EngineVideo::setDenoiseEnabled(bool on, bool presentation) {
    if (presentation) return false;
    UniMutexLock g(m_lock);
    for (auto& d : m_denoisers)
        if (!d) d.reset(new VideoDenoise());
    m_denoiseEnabled = on;
    return true;
}

// Levels above 100 and presentation requests return 0. Otherwise the level goes to each denoiser
// already created, and the result is 1.
int EngineVideo::setDenoiseLevel(int level, bool presentation) {
    if (presentation || level > 100) return 0;
    UniMutexLock g(m_lock);
    for (auto& d : m_denoisers)
        if (d) d->setLevel(level);
    return 1;
}

// ---- slides

bool EngineVideo::loadSlide(int source, const char* name, ArcHandler* archive) {
    // Handles two resource kinds. A name ending in .rgba holds raw pixels of exactly kSlideWidth x
    // kSlideHeight x 4 bytes; any other name is decoded as a BMP. Icon sources go to the RGBA
    // store and all others to the I420A or I420 image.
    if (!archive || !name || !*name) {
        m_logger->error("ArcHanddler is missing, failed to load res: %s.", name ? name : "");
        return false;
    }
    if (!validSource(source)) return false;
    bool stored = false;
    UniRef<Reader> reader(archive->open(name));
    if (!reader) {
        m_logger->error("Failed to get reader for res: %s.", name);
    } else if (endsWithRgba(name)) {
        constexpr int kBytes = kSlideWidth * kSlideHeight * 4;
        std::vector<uint8_t> picture(kBytes);
        if (!readFully(reader.get(), picture.data(), kBytes)) {
            m_logger->error("Failed to read raw RGBA bitmap from resource \"%s\".", name);
        } else if (isIcon(source)) {
            stored = storeSourceRGBA(source, picture.data(), kBytes, kSlideWidth, kSlideHeight, PixelFormat::RGB32) == 1;
        } else {
            stored = storeSourceImage(source, picture.data(), kBytes, kSlideWidth, kSlideHeight, PixelFormat::RGB32) == 1;
        }
    } else {
        UniRef<DecoderBMP> decoder(new DecoderBMP(reader.get(), 1));
        const int width = decoder->getWidth(), height = decoder->getHeight();
        const int format = decoder->getNativePixelFormat();
        if (decoder->getErrorFlags() != 0) {
            m_logger->error("Failed to read bitmap from resource \"%s\".", name);
        } else if (width < 1 || height < 1) {
            m_logger->error("Bitmap size is invalid: width=%d height=%d (resource \"%s\").", width, height, name);
        } else if (getFrameBufferSize(format, width, height) <= 0 ||
                   (format != PixelFormat::RGB24 && format != PixelFormat::RGB32)) {
            m_logger->error("Unsupported bitmap format %s, resource \"%s\".", PixelFormat::getName(format), name);
        } else {
            UniRef<UniImgBuffer> picture(new UniImgBuffer());
            if (decoder->getFrame(picture.get(), format) != DecoderVideo::FRAME_PICTURE) {
                m_logger->error("Failed to decode the bitmap resource \"%s\".", name);
            } else if (isIcon(source)) {
                stored = storeSourceRGBA(source, picture->getData(), picture->getLength(), width, height, format) == 1;
            } else {
                stored = storeSourceImage(source, picture->getData(), picture->getLength(), width, height, format) == 1;
            }
        }
    }
    // The source is pushed even when nothing was stored, so the streams show whatever the image
    // holds now.
    pushSource(source);
    return stored;
}
