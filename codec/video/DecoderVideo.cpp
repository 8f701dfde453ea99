/*
 * Ties a decoder to its codec class and retains its source.
 */
#include "codec/video/DecoderVideo.h"

DecoderVideo::DecoderVideo(int codecClass, Reader* source)
    : CodecVideo(CodecDirection::DECODER, codecClass), m_source(uniRetain(source)) {}

DecoderVideo::~DecoderVideo() = default;
