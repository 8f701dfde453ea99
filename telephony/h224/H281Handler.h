#pragma once

#include <cstdint>

#include "base/core/ReferencedObject.h"
#include "telephony/h224/H281Message.h"

class UniLogger;

class H281Listener {
public:
    virtual ~H281Listener() = default;
    // A received camera control message, invalid ones included. The message
    // lives on the caller's stack: a listener that keeps it copies it.
    virtual void onH281Message(const H281Message& message) = 0;
};

// Turns the far-end camera control data blocks of the H.224 channel into
// messages for its listener. Keeps no state between blocks.
class H281Handler : public ReferencedObject {
public:
    explicit H281Handler(H281Listener* listener);
    ~H281Handler() override;

    // The H.281 part of a received extra-capabilities message: parsed and
    // logged.
    virtual void onExtraCapabilities(const uint8_t* data, int length);
    // One reassembled data block: 0 when shorter than 2 octets, else 1.
    virtual int onDataBlock(const uint8_t* data, int length);

private:
    H281Listener* m_listener;
    UniLogger* m_logger;
};
