#pragma once

#include <memory>

#include "base/streams/ByteStream.h"
#include "base/streams/Packet.h"

// Base of sources that deliver whole packets (the recording reader).
class ReaderPacket : public Reader {
public:
    // The next packet with at most maxPayloadLength payload bytes, or null.
    virtual std::unique_ptr<Packet> readPacket(int maxPayloadLength) = 0;
};
