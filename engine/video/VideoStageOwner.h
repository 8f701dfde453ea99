#pragma once

#include <cstdint>

#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"

class Capability;
class PacketRtp;
class VorlixCore;

// What the video encoding and decoding stages need of the medium handler
// that owns them. The handler holds the stages, so they keep a plain pointer
// to it (no reference): the owner must outlive every stage it created and
// stop their threads before it goes.
//
// Threads: the encoder-side operations come on the stage's encoding thread,
// the decoder-side ones on the decoding thread; the context queries from
// either. None is called with a stage lock held.
class VideoStageOwner {
public:
    virtual ~VideoStageOwner() = default;

    // --- encoding stage ---
    // Once per frame handed to the codec: the codec's flags value, 1 for a
    // failed frame (0 otherwise), the coding size and the codec's last frame
    // type.
    virtual void onFrameEncoded(int codecValue, int failed, int width, int height, int frameType) = 0;
    // Added to every RTP timestamp the encoding stage sends.
    virtual uint32_t getVideoTimestampOffset() = 0;
    // The medium send: numbers, sends and records the packet. 0 when sent,
    // else the medium's code.
    virtual int sendVideoRtp(PacketRtp& packet) = 0;

    // --- decoding stage ---
    // After each decoded frame or failed decode (failed 1); not for SEI
    // messages.
    virtual void onFrameDecoded(int codecValue, int failed, int width, int height, int frameType) = 0;
    // A decoded size that differs from the last one, both sides positive.
    virtual void onDecoderResolutionChanged(int width, int height) = 0;
    // The text of a conference-metadata SEI message.
    virtual void onConferenceMetadata(const UniStr& text) = 0;
    // Asks the peer for an intra picture; the owner limits the rate.
    virtual void requestFastUpdate() = 0;

    // --- context ---
    // The core (configuration, media manager); null in tests without one.
    virtual VorlixCore* getStageCore() { return nullptr; }
    // The call's line; -1 when the stages run outside a line.
    virtual int getStageLineIndex() { return -1; }
    virtual bool isStagePresentation() { return false; }
    // The receiving capability negotiated for a payload type, or null.
    virtual UniRef<Capability> findInputCapability(int payloadType) {
        (void)payloadType;
        return nullptr;
    }
    // The highest H.264 packetisation mode (0, 1 or 2) the call's remote
    // descriptors list; only logged by the encoding stage.
    virtual int getRemoteH264PacketizationMode() { return 0; }
};
