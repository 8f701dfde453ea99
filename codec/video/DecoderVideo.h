#pragma once

#include "base/streams/ByteStream.h"
#include "base/core/UniRef.h"
#include "codec/video/CodecVideo.h"
#include "codec/picture/FrameProducer.h"

// A video decoder: reads coded data from its source Reader (when it has
// one) and offers the pictures as a FrameProducer. The decoding stage calls
// getFrame with an I420 buffer and reads the result as below; any other
// value is an error, after which it asks the sender for a fast update.
class DecoderVideo : public CodecVideo, public FrameProducer {
public:
    // getFrame results of a decoder.
    static constexpr int FRAME_PICTURE = 1;     // a picture was written
    static constexpr int FRAME_SEI = 2;         // the buffer holds one of our SEI packets
    static constexpr int FRAME_NO_DATA = -6;    // nothing to decode yet: ask again shortly

    // Holds a reference on source (may be null) until destruction.
    explicit DecoderVideo(int codecClass, Reader* source = nullptr);
    ~DecoderVideo() override;

    // Drops buffered input; nothing in the base.
    virtual void resetInput() {}
    // Two decoder-specific switches (the H.263 decoder's overlays); no
    // effect in the base.
    virtual void setSwitchA(int value) { (void)value; }
    virtual void setSwitchB(int value) { (void)value; }
    // Decoder-specific query; 0 in the base.
    virtual int getDecoderInfo() { return 0; }
    // Largest picture, in macroblocks, the decoder takes (its getMaxFrameSizeMB).
    virtual int getMaxDecodableFrameSizeMB() = 0;

    Reader* getSource() const noexcept { return m_source.get(); }

protected:
    UniRef<Reader> m_source;
};
