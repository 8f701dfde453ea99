#include "engine/video/VideoDecoderBitReaderWrap.h"

VideoDecoderBitReaderWrap::VideoDecoderBitReaderWrap(Reader* stage) : DecoderBitReaderWrap(stage) {
    // The base took a reference on the stage: give it back.
    if (m_source) m_source->release();
}

VideoDecoderBitReaderWrap::~VideoDecoderBitReaderWrap() {
    // The base destructor must not release what it does not own.
    m_source = nullptr;
}
