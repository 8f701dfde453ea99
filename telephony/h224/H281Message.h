#pragma once

#include <cstdint>

#include "base/strings/UniStr.h"

enum H281MessageType : uint8_t {
    H281_START_ACTION = 1,
    H281_CONTINUE_ACTION = 2,
    H281_STOP_ACTION = 3,
    H281_SELECT_VIDEO_SOURCE = 4,
    H281_VIDEO_SOURCE_SWITCHED = 5,
    H281_STORE_AS_PRESET = 6,
    H281_ACTIVATE_PRESET = 7,
};

// Bits of the action octet; a clear direction bit means the opposite way.
enum H281ActionBits : uint8_t {
    H281_PAN = 0x80,
    H281_PAN_RIGHT = 0x40,
    H281_TILT = 0x20,
    H281_TILT_UP = 0x10,
    H281_ZOOM = 0x08,
    H281_ZOOM_IN = 0x04,
    H281_FOCUS = 0x02,
    H281_FOCUS_IN = 0x01,
};

// One far-end camera control message: the type octet and up to two
// parameter octets. A length of 0 marks an invalid message (one that
// arrived too short); such messages still reach listeners.
class H281Message {
public:
    static constexpr int kMaxLength = 3;

    // Length 3 for START_ACTION, 2 for types 2..7, 1 otherwise; zero
    // parameters.
    explicit H281Message(uint8_t type);
    virtual ~H281Message() = default;
    H281Message(const H281Message&) = default;
    H281Message& operator=(const H281Message&) = default;

    virtual int getLength() const { return m_length; }
    virtual UniStr toString() const;

    uint8_t getType() const { return m_bytes[0]; }
    // The wire form: getLength octets starting with the type.
    const uint8_t* getBytes() const { return m_bytes; }
    uint8_t getParam(int index) const { return (index >= 0 && index < 2) ? m_bytes[1 + index] : 0; }
    void setParam(int index, uint8_t value) {
        if (index >= 0 && index < 2) m_bytes[1 + index] = value;
    }
    void setLength(int length) { m_length = (length >= 0 && length <= kMaxLength) ? length : 0; }

    static const char* getTypeName(int type);

protected:
    uint8_t m_bytes[kMaxLength] = {};
    int m_length;
};

class H281MessageForAction : public H281Message {
public:
    using H281Message::H281Message;
    uint8_t getAction() const { return getParam(0); }
    void setAction(uint8_t bits) { setParam(0, bits); }
};

class H281MessageForVideoSource : public H281Message {
public:
    using H281Message::H281Message;
    int getVideoSource() const { return getParam(0) >> 4; }
    // 0 motion video, 1 reserved, 2 and 3 unknown.
    int getMode() const { return getParam(0) & 0x03; }
    void setVideoSource(int number, int mode) {
        setParam(0, static_cast<uint8_t>(((number & 0x0F) << 4) | (mode & 0x03)));
    }
};

class H281MessageForPreset : public H281Message {
public:
    using H281Message::H281Message;
    int getPreset() const { return getParam(0) >> 4; }
    void setPreset(int number) { setParam(0, static_cast<uint8_t>((number & 0x0F) << 4)); }
};

class H281Message_START_ACTION : public H281MessageForAction {
public:
    H281Message_START_ACTION() : H281MessageForAction(H281_START_ACTION) {}
    // The action stops after this many 50 ms units; 0 means 800 ms.
    uint8_t getTimeout() const { return getParam(1); }
    void setTimeout(uint8_t units) { setParam(1, units); }
    int getTimeoutMs() const { return getTimeout() == 0 ? 800 : getTimeout() * 50; }
};

class H281Message_CONTINUE_ACTION : public H281MessageForAction {
public:
    H281Message_CONTINUE_ACTION() : H281MessageForAction(H281_CONTINUE_ACTION) {}
};

class H281Message_STOP_ACTION : public H281MessageForAction {
public:
    H281Message_STOP_ACTION() : H281MessageForAction(H281_STOP_ACTION) {}
};

class H281Message_SELECT_VIDEO_SOURCE : public H281MessageForVideoSource {
public:
    H281Message_SELECT_VIDEO_SOURCE() : H281MessageForVideoSource(H281_SELECT_VIDEO_SOURCE) {}
};

class H281Message_VIDEO_SOURCE_SWITCHED : public H281MessageForVideoSource {
public:
    H281Message_VIDEO_SOURCE_SWITCHED() : H281MessageForVideoSource(H281_VIDEO_SOURCE_SWITCHED) {}
};

class H281Message_STORE_AS_PRESET : public H281MessageForPreset {
public:
    H281Message_STORE_AS_PRESET() : H281MessageForPreset(H281_STORE_AS_PRESET) {}
};

class H281Message_ACTIVATE_PRESET : public H281MessageForPreset {
public:
    H281Message_ACTIVATE_PRESET() : H281MessageForPreset(H281_ACTIVATE_PRESET) {}
};
