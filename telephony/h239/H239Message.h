#pragma once

#include <cstdint>
#include <string>

// One H.239 generic message of the presentation token: a type and up to 32
// (identifier, value) parameters in insertion order.
class H239Message {
public:
    enum Type {
        INVALID = -1,
        FLOW_CONTROL_RELEASE_REQUEST = 1,
        FLOW_CONTROL_RELEASE_RESPONSE = 2,
        PRESENTATION_TOKEN_REQUEST = 3,
        PRESENTATION_TOKEN_RESPONSE = 4,
        PRESENTATION_TOKEN_RELEASE = 5,
        PRESENTATION_TOKEN_INDICATE_OWNER = 6,
    };
    enum Kind { KIND_REQ = 0, KIND_RES = 1, KIND_CMD = 2, KIND_IND = 3 };
    enum Param {
        PARAM_RESERVED = 0,
        PARAM_BITRATE = 41,
        PARAM_CHANNEL_ID = 42,
        PARAM_SYMMETRY_BREAKING = 43,
        PARAM_TERMINAL_LABEL = 44,
        PARAM_ACKNOWLEDGE = 126,
        PARAM_REJECT = 127,
    };
    static constexpr int kMaxParams = 32;

    H239Message() = default;
    explicit H239Message(int type) : m_type(type) {}
    H239Message(const H239Message&) = default;
    H239Message& operator=(const H239Message&) = default;
    virtual ~H239Message() = default;

    int getType() const { return m_type; }
    void setType(int type) { m_type = type; }
    // Replaces an earlier pair of the identifier; false when 32 are held.
    bool setParam(int identifier, int value);
    bool removeParam(int identifier);
    // -1 when absent.
    int getParam(int identifier) const;
    bool hasParam(int identifier) const;
    int getParamCount() const { return m_count; }
    bool isValid() const { return m_type != INVALID; }
    // "presentationTokenRequest(3) { terminalLabel(44)=0 ... }", "[INVALID]".
    std::string toString() const;

    static const char* getTypeName(int type);
    static const char* getParamName(int identifier);
    // -1 outside 1..6.
    static int getKindOfType(int type);
    static const char* getKindName(int kind);

private:
    int m_type = INVALID;
    int32_t m_ids[kMaxParams] = {};
    int32_t m_values[kMaxParams] = {};
    int m_count = 0;
};
