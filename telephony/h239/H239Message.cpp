/*
 * Stores up to 32 parameters as parallel identifier and value arrays, in insertion order. setParam
 * keeps at most one pair per identifier, and every lookup is a linear scan. The static tables name
 * types, parameters and kinds for log text.
 */
#include "telephony/h239/H239Message.h"

bool H239Message::setParam(int identifier, int value) {
    // The capacity check comes before the removal. With 32 pairs held, even replacing an existing
    // identifier fails and leaves it as it was.
    if (m_count >= kMaxParams) return false;
    // A replaced identifier moves to the end: ids {44, 42} after setParam(44, 5) become {42, 44}.
    removeParam(identifier);
    m_ids[m_count] = identifier;
    m_values[m_count] = value;
    ++m_count;
    return true;
}

bool H239Message::removeParam(int identifier) {
    for (int i = 0; i < m_count; ++i) {
        if (m_ids[i] != identifier) continue;
        // Later pairs shift down one place to keep the order. Only the first match is removed,
        // which is enough because setParam keeps identifiers unique.
        for (int j = i + 1; j < m_count; ++j) {
            m_ids[j - 1] = m_ids[j];
            m_values[j - 1] = m_values[j];
        }
        --m_count;
        return true;
    }
    return false;
}

int H239Message::getParam(int identifier) const {
    for (int i = 0; i < m_count; ++i)
        if (m_ids[i] == identifier) return m_values[i];
    // A stored value of -1 looks the same as an absent one; hasParam tells them apart, and the
    // token response handling relies on it.
    return -1;
}

bool H239Message::hasParam(int identifier) const {
    for (int i = 0; i < m_count; ++i)
        if (m_ids[i] == identifier) return true;
    return false;
}

const char* H239Message::getTypeName(int type) {
    switch (type) {
    case FLOW_CONTROL_RELEASE_REQUEST: return "flowControlReleaseRequest";
    case FLOW_CONTROL_RELEASE_RESPONSE: return "flowControlReleaseResponse";
    case PRESENTATION_TOKEN_REQUEST: return "presentationTokenRequest";
    case PRESENTATION_TOKEN_RESPONSE: return "presentationTokenResponse";
    case PRESENTATION_TOKEN_RELEASE: return "presentationTokenRelease";
    case PRESENTATION_TOKEN_INDICATE_OWNER: return "presentationTokenIndicateOwner";
    default: return "?";
    }
}

const char* H239Message::getParamName(int identifier) {
    switch (identifier) {
    case PARAM_RESERVED: return "reserved";
    case PARAM_BITRATE: return "bitRate";
    case PARAM_CHANNEL_ID: return "channelId";
    case PARAM_SYMMETRY_BREAKING: return "symmetryBreaking";
    case PARAM_TERMINAL_LABEL: return "terminalLabel";
    case PARAM_ACKNOWLEDGE: return "acknowledge";
    case PARAM_REJECT: return "reject";
    default: return "?";
    }
}

// Requests and responses come in pairs; release is a command and the owner indication an
// indication.
int H239Message::getKindOfType(int type) {
    switch (type) {
    case FLOW_CONTROL_RELEASE_REQUEST:
    case PRESENTATION_TOKEN_REQUEST: return KIND_REQ;
    case FLOW_CONTROL_RELEASE_RESPONSE:
    case PRESENTATION_TOKEN_RESPONSE: return KIND_RES;
    case PRESENTATION_TOKEN_RELEASE: return KIND_CMD;
    case PRESENTATION_TOKEN_INDICATE_OWNER: return KIND_IND;
    default: return -1;
    }
}

const char* H239Message::getKindName(int kind) {
    static const char* const kNames[] = {"REQ", "RES", "CMD", "IND"};
    // Indexed by the Kind values 0..3.
    return kind >= 0 && kind <= 3 ? kNames[kind] : "?";
}

std::string H239Message::toString() const {
    // The parameters of an invalid message are not printed.
    if (m_type == INVALID) return "[INVALID]";
    std::string s = std::string(getTypeName(m_type)) + "(" + std::to_string(m_type) + ") { ";
    for (int i = 0; i < m_count; ++i)
        s += std::string(getParamName(m_ids[i])) + "(" + std::to_string(m_ids[i]) + ")=" + std::to_string(m_values[i]) +
             " ";
    return s + "}";
}
