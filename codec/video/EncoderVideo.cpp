/*
 * Builds an encoder's codec description and retains whichever of the source, second source and
 * listener are given.
 */
#include "codec/video/EncoderVideo.h"

EncoderVideo::EncoderVideo(int codecClass, FrameProducer* source, FrameProducer* secondSource,
                           EncoderListener* listener)
    : CodecVideo(CodecDirection::ENCODER, codecClass),
      m_source(uniRetain(source)),
      m_secondSource(uniRetain(secondSource)),
      m_listener(uniRetain(listener)) {}

EncoderVideo::~EncoderVideo() = default;
