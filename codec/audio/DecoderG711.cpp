/*
 * Decodes G.711 packets whole. Each packet is treated as one frame whose length is set from the
 * packet, and the A-law or µ-law subclass supplies the expansion.
 */
#include "codec/audio/DecoderG711.h"

DecoderG711::DecoderG711(int codecClass) : CodecG711(CodecDirection::DECODER, codecClass), DecoderAudio(codecClass) {}

int DecoderG711::getInputFrameSize(const uint8_t*) { return m_frameLength; }
int DecoderG711::getOutputFrameSize() { return m_frameLength; }

int DecoderG711::decode(const uint8_t* in, int inLength, uint8_t* out, int outCapacity) {
    if (in && !out) return ERROR_NULL_BUFFER;
    // The packet length comes from the network: never past the caller's room.
    int count = inLength < outCapacity / 2 ? inLength : outCapacity / 2;
    m_frameLength = count < 0 ? 0 : count;
    return decodeFrame(in, out, 0);
}

int DecoderG711::decodeFrame(const uint8_t* in, uint8_t* out, int) {
    // A zero or negative length reads as an error to decode's callers.
    if (m_frameLength <= 0) return -1;
    if (!in || !out) return 0;
    return expand(in, reinterpret_cast<int16_t*>(out), m_frameLength);
}

// Reading as a producer always answers -1; PCM comes only through decode.
int DecoderG711::read(void*, int) { return -1; }

int DecoderG711A::expand(const uint8_t* in, int16_t* out, int count) { return CodecG711::decodeALaw(in, out, count); }
int DecoderG711U::expand(const uint8_t* in, int16_t* out, int count) { return CodecG711::decodeULaw(in, out, count); }
