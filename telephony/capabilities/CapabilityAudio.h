#pragma once

#include <cstdint>

#include "telephony/capabilities/Capability.h"

// Base of every audio capability; sets the media type to AUDIO.
class CapabilityAudio : public Capability {
public:
    // Packetization counts (frames or milliseconds per packet) read from
    // JSON stay within the largest count H.245 allows for any audio codec.
    static constexpr int kMaxPacketization = 256;

    explicit CapabilityAudio(int32_t capClass);

    CapabilityAudio* clone() const override;

    // Codec frames per second of the class (one frame is a millisecond for
    // G.711 and G.722), -1 when the class has no fixed framing.
    virtual int getFramesPerSecond() const;
};

// Shared body of the audio classes whose only own field is one packetization
// value (packet time in ms or frames per packet), written as "value".
//
// Skip bit 0x100000 leaves the value out of compare, isUsable and intersect;
// a usable capability needs a value above 0.
class CapabilityAudioPacketized : public CapabilityAudio {
public:
    static constexpr uint32_t SKIP_PACKETIZATION = 0x100000;

    void copyTo(Capability* target) const override;
    void toJSON(JSON_object& out) const override;
    void fromJSON(const JSON_object& in) override;
    int compare(const Capability* other, uint64_t skip) const override;
    bool isUsable(uint64_t skip) const override;
    void intersect(const Capability* other, uint64_t skip) override;

protected:
    CapabilityAudioPacketized(int32_t capClass, int value);

    int packetValue() const { return m_value; }
    void setPacketValue(int value) { m_value = value; }

private:
    int32_t m_value;
};
