#include "codec/audio/DecoderAudio.h"

int DecoderAudio::decode(const uint8_t* in, int inLength, uint8_t* out, int outCapacity) {
    if (!in || !out) return ERROR_NULL_BUFFER;
    int written = 0;
    int consumed = 0;
    while (consumed < inLength && written + getOutputFrameSize() <= outCapacity) {
        // A frame that claims no bytes or more than the packet holds ends the
        // packet: the first would loop for ever, the second read past it.
        const int frameSize = getInputFrameSize(in + consumed);
        if (frameSize < 1 || frameSize > inLength - consumed) break;
        const int r = decodeFrame(in + consumed, out + written, 0);
        if (r < 1) break;
        consumed += frameSize;
        written += r & ~1;
    }
    return written;
}
