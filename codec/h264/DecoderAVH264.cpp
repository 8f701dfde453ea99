/*
 * Adapts the libavcodec decoding logic to the codec framework. The constructor builds a
 * DecoderAVH264_Logic over the source reader, and each query and decode call is forwarded to it.
 * When the logic is absent, fixed fallbacks apply: -6 from decode, 0 for the frame type, -1 for
 * the size and 1.0 for the aspect ratio. Output is always I420.
 */
#include "codec/h264/DecoderAVH264.h"

#include "base/logging/UniLogger.h"
#include "codec/h264/DecoderAVH264_Logic.h"
#include "codec/picture/PixelFormat.h"

DecoderAVH264::DecoderAVH264(Reader* source) : DecoderVideoH264(source) {
    UniLogScope scope(m_logger, UniLogger::DEBUG, "DecoderAVH264");
    const UniStr name = getName();
    // The logic receives a raw pointer to the base class's reader and does not own it.
    m_logic = std::make_unique<DecoderAVH264_Logic>(m_logger, name.c_str(), m_source.get());
    m_logger->info("%s: Created decoder logic.", name.c_str());
}

DecoderAVH264::~DecoderAVH264() {
    UniLogScope scope(m_logger, UniLogger::DEBUG, "~DecoderAVH264");
    // Released inside the log scope, so the logic's stop and its log lines happen before the base
    // class is destroyed.
    m_logic.reset();
}

int DecoderAVH264::decode(UniImgBuffer* buffer, int pixelFormat) {
    m_errorFlags = 0;
    if (!m_logic) return -6;
    return m_logic->decode(buffer, pixelFormat);
}

// getFrame and decode share one path, so a subclass that overrides the virtual decode changes
// both.
int DecoderAVH264::getFrame(UniImgBuffer* buffer, int pixelFormat) { return decode(buffer, pixelFormat); }

int DecoderAVH264::getOutputPixelFormat() { return PixelFormat::I420; }
int DecoderAVH264::getSupportedPixelFormats() { return PixelFormat::I420; }

void DecoderAVH264::resetInput() {
    if (m_logic) m_logic->resetInput();
}

int DecoderAVH264::getLastFrameType() { return m_logic ? m_logic->getLastFrameType() : 0; }
int DecoderAVH264::getWidth() { return m_logic ? m_logic->getWidth() : -1; }
int DecoderAVH264::getHeight() { return m_logic ? m_logic->getHeight() : -1; }
double DecoderAVH264::getPixelAspectRatio() { return m_logic ? m_logic->getAspectRatio() : 1.0; }
