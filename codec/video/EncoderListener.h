#pragma once

#include <cstdint>

#include "base/core/ReferencedObject.h"

// Receives a video encoder's output, one RTP packet per call: a 12-byte RTP
// header (marker, sequence number and time stamp set; payload type 0, SSRC
// 0) followed by the payload. Called on the thread running the encoder's
// run(), possibly under the encoder's own locks: never call back into the
// encoder from here. The packet stays the encoder's: the listener may
// rewrite the header in place (payload type, time stamp) but keeps nothing
// past the call.
class EncoderListener : public virtual ReferencedObject {
public:
    // 0 when handled; the encoder does not act on other values.
    virtual int onEncodedData(uint8_t* packet, int length) = 0;
};
