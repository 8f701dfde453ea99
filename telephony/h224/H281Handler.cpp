/*
 * Turns each reassembled H.224 data block into the H281Message subclass picked by its first octet,
 * logs it and hands it to the listener, then forgets it. Received extra capabilities are only
 * parsed and logged. Each message lives on this code's stack, so a listener sees it only during
 * its own call.
 */
#include "telephony/h224/H281Handler.h"

#include "base/logging/UniLogger.h"
#include "telephony/h224/H281ExtraCapabilities.h"

H281Handler::H281Handler(H281Listener* listener) : m_listener(listener), m_logger(UniLogger::getLogger("H281")) {}

H281Handler::~H281Handler() = default;

void H281Handler::onExtraCapabilities(const uint8_t* data, int length) {
    H281ExtraCapabilities caps;
    caps.parse(data, length);
    // The parse result is ignored, so entries read before a bad one are still logged. The text is
    // built only when info logging is on.
    if (m_logger->isInfoEnabled()) m_logger->info("IN EXCAPS: %s", caps.toString().c_str());
}

namespace {

void deliver(H281Listener* listener, UniLogger* logger, const H281Message& m) {
    logger->info("IN MSG = %s", m.toString().c_str());
    // The message is logged even when there is no listener.
    if (listener) listener->onH281Message(m);
}

// A message of one parameter octet, made as its own class.
template <class M>
void deliverOne(H281Listener* listener, UniLogger* logger, uint8_t param) {
    M m;
    m.setParam(0, param);
    deliver(listener, logger, m);
}

}  // namespace

int H281Handler::onDataBlock(const uint8_t* data, int length) {
    m_logger->debug("IN DATA BLOCK size=%d", length);
    // From here on data[1] exists, so the one-parameter cases below need no further length check.
    if (!data || length < 2) return 0;
    const uint8_t type = data[0];
    switch (type) {
        case H281_START_ACTION: {
            H281Message_START_ACTION m;
            // A two-octet START_ACTION lacks its timeout. It is still delivered, with length 0,
            // which toString prints as "[INVALID]".
            if (length < 3) {
                m.setLength(0);
            } else {
                m.setAction(data[1]);
                m.setTimeout(data[2]);
            }
            deliver(m_listener, m_logger, m);
            break;
        }
        case H281_CONTINUE_ACTION: deliverOne<H281Message_CONTINUE_ACTION>(m_listener, m_logger, data[1]); break;
        case H281_STOP_ACTION: deliverOne<H281Message_STOP_ACTION>(m_listener, m_logger, data[1]); break;
        case H281_SELECT_VIDEO_SOURCE: deliverOne<H281Message_SELECT_VIDEO_SOURCE>(m_listener, m_logger, data[1]); break;
        case H281_VIDEO_SOURCE_SWITCHED:
            deliverOne<H281Message_VIDEO_SOURCE_SWITCHED>(m_listener, m_logger, data[1]);
            break;
        case H281_STORE_AS_PRESET: deliverOne<H281Message_STORE_AS_PRESET>(m_listener, m_logger, data[1]); break;
        case H281_ACTIVATE_PRESET: deliverOne<H281Message_ACTIVATE_PRESET>(m_listener, m_logger, data[1]); break;
        default: {
            m_logger->warn("IN MSG = UNKNWON type %d", type);
            // Types that reach here are 0 or above 7, for which the constructor sets length 1. The
            // loop therefore copies nothing, and the message carries the type alone.
            H281Message m(type);
            if (length < m.getLength()) {
                m.setLength(0);
            } else {
                for (int i = 1; i < m.getLength(); ++i) m.setParam(i - 1, data[i]);
            }
            deliver(m_listener, m_logger, m);
            break;
        }
    }
    // Unknown and invalid messages also count as handled.
    return 1;
}
