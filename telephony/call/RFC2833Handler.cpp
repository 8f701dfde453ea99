/*
 * Sends and detects DTMF telephone events inside an audio RTP stream. sendTone only queues an
 * event. The audio sender's fillPacket calls turn it into packets that carry the event's start
 * timestamp and a growing duration, and close it with repeated end packets, while a send timer
 * drops an event the sender stops asking for. onRtpPacket reports each new incoming event to the
 * listener once, and an end bit or the receive timer closes it. Timer firings arrive through
 * onEvent, and the send and receive sides keep separate locks.
 */
#include "telephony/call/RFC2833Handler.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "base/logging/UniLogger.h"
#include "rtp/PacketRtp.h"

namespace {

// Event number of a tone character after the usual aliases, or -1.
int toneToEvent(char tone) {
    // The aliases are applied first: lower a-d become A-D, e/E becomes '*', and f/F becomes '#'.
    if (tone >= 'a' && tone <= 'd') tone = static_cast<char>(tone - 'a' + 'A');
    else if (tone == 'e' || tone == 'E') tone = '*';
    else if (tone == 'f' || tone == 'F') tone = '#';
    // strchr would find the table's terminating NUL for '\0' and give index 17, so that character
    // is refused first.
    if (tone == '\0') return -1;
    const char* at = std::strchr(RFC2833ToneTable, tone);
    // The table index is the event number: '#' gives 11 and 'B' gives 13.
    return at ? static_cast<int>(at - RFC2833ToneTable) : -1;
}

}  // namespace

// Both timers report to this handler through onEvent; the send timer's period is set again for
// each event.
RFC2833Handler::RFC2833Handler(RFC2833Listener* listener, UniLogger* logger)
    : m_listener(listener),
      m_logger(logger ? logger : UniLogger::getLogger("davizavadadiz.RFC2833Handler")),
      m_sendTimer(std::make_unique<UniTimer>("RFC2833 Send Timer", 1000, 0)),
      m_recvTimer(std::make_unique<UniTimer>("RFC2833 Recv Timer", kRecvTimeoutMs, 0)) {
    m_sendTimer->addListener(this);
    m_recvTimer->addListener(this);
}

RFC2833Handler::~RFC2833Handler() {
    m_sendTimer->removeListener(this);
    m_recvTimer->removeListener(this);
    m_sendTimer->stopAndWait();
    m_recvTimer->stopAndWait();
}

const char* RFC2833Handler::getUserInputModeName(int mode) {
    switch (mode) {
        case RFC2833_USER_INPUT_OOB: return "OOB";
        case RFC2833_USER_INPUT_IB: return "IB";
        default: return "?";
    }
}

// A tone queued while another is sending makes the current one end at its next packet. The new
// tone waits as pending and replaces any tone that was pending before it.
int RFC2833Handler::sendTone(char tone, int durationMs) {
    const int event = toneToEvent(tone);
    if (event < 0) {
        m_logger->error("RFC28333: Unsupported tone character to be sent [%c].", tone);
        return -1;
    }
    std::lock_guard<UniMutex> g(m_sendLock);
    if (m_sending) m_endRequested = true;
    m_pending = true;
    m_pendingEvent = static_cast<uint8_t>(event);
    m_pendingDuration = static_cast<uint16_t>(durationMs);
    // This is set under the lock so that fillPacket's unlocked check sees the new work.
    m_busy.store(true, std::memory_order_release);
    return 0;
}

bool RFC2833Handler::isSending() { return m_busy.load(std::memory_order_acquire); }

// resetSend notifies m_idle once no tone is left. The predicate also covers a notify that came
// before the wait began.
bool RFC2833Handler::waitUntilIdle(int timeoutMs) {
    std::unique_lock<UniMutex> g(m_sendLock);
    return m_idle.wait_for(g, std::chrono::milliseconds(timeoutMs),
                           [&] { return !m_busy.load(std::memory_order_acquire); });
}

// Called with m_sendLock held. m_busy stays true when a tone is pending, so the next fillPacket
// starts it, and waiters are woken only when nothing is left.
void RFC2833Handler::resetSend() {
    m_sending = false;
    m_endRequested = false;
    m_endsLeft = 0;
    m_event = 0;
    m_started = false;
    m_startTimestamp = 0;
    m_limit = 0;
    m_sendTimer->stop();
    m_busy.store(m_pending, std::memory_order_release);
    if (!m_pending) m_idle.notify_all();
}

int RFC2833Handler::fillPacket(uint8_t* buffer, int length) {
    // Fast path without the lock: with nothing pending or sending, the audio packet goes out
    // untouched.
    if (!m_busy.load(std::memory_order_acquire)) return 0;
    std::lock_guard<UniMutex> g(m_sendLock);
    // Starts the pending event by making it the one being sent and arming the send timer.
    if (!m_sending && m_pending) {
        m_pending = false;
        m_sending = true;
        m_event = m_pendingEvent;
        m_started = false;
        m_startTimestamp = 0;
        m_endsLeft = 0;
        // In 8 kHz units; the 16-bit duration field caps long tones.
        m_limit = static_cast<uint16_t>(std::min(m_pendingDuration * 8, 0xFFFF));
        m_sendTimer->stop();
        // The timer fires kSendGraceMs after the tone should have ended; if fillPacket stopped
        // being called, the event is dropped then.
        m_sendTimer->setPeriod(m_pendingDuration + kSendGraceMs);
        m_sendTimer->start();
    }
    if (!m_sending) return 0;

    PacketRtp rtp(buffer, length);
    // On -1 the event stays in place and is tried again with the next buffer.
    if (!buffer || length < kPacketSize || rtp.parseHeader() < 0) {
        m_logger->error("RTP buffer is too short for write an RFC2833 packet.");
        return -1;
    }
    const bool first = !m_started;
    // The first packet's timestamp becomes the timestamp of every packet of the event, and
    // durations count from it.
    if (first) {
        m_started = true;
        m_startTimestamp = rtp.timestamp;
    }
    uint16_t duration;
    bool end;
    if (m_endsLeft > 0) {
        // A repeat of the end packet: same duration, same timestamp.
        duration = m_endDuration;
        end = true;
    } else {
        // Measured unwrapped: a tone near the 16-bit limit must still end
        // instead of its duration wrapping back to small values.
        const uint32_t elapsed = rtp.timestamp - m_startTimestamp;
        // The field is clamped to 65535 while elapsed keeps counting.
        duration = static_cast<uint16_t>(std::min<uint32_t>(elapsed, 0xFFFF));
        // A 100 ms tone has a limit of 800, so it ends at the first packet whose timestamp is 800
        // or more past the start.
        end = m_endRequested || elapsed >= m_limit;
        // Whether a newer tone asked for the end or the limit was reached, the duration is frozen
        // and kEndPackets end packets follow.
        if (end) {
            m_endsLeft = kEndPackets;
            m_endDuration = duration;
        }
    }
    m_logger->info("RFC28333: Sending packet. Event %d [begin=%d; end=%d; timestamp=%u; duration=%d]", m_event,
                   first ? 1 : 0, end ? 1 : 0, rtp.timestamp, duration);

    // The header the audio sender prepared, reduced to the fixed part: the
    // four event octets follow it directly.
    rtp.marker = first;
    // Every packet of one event carries the start timestamp; the marker is set on the first packet
    // only.
    rtp.timestamp = m_startTimestamp;
    rtp.csrcCount = 0;
    rtp.extension = false;
    rtp.padding = false;
    rtp.length = kPacketSize;
    uint8_t* payload = buffer + PacketRtp::HEADER_SIZE;
    payload[0] = m_event;
    // The second octet holds the end bit 0x80 plus volume 10 (0x0A), so an end packet carries
    // 0x8A.
    payload[1] = end ? 0x8A : 0x0A;
    // The duration is written big-endian: 800 becomes 0x03, 0x20.
    payload[2] = static_cast<uint8_t>(duration >> 8);
    payload[3] = static_cast<uint8_t>(duration);
    rtp.writeHeader();

    // After the third end packet the event is finished; resetSend goes idle or leaves a pending
    // tone for the next call.
    if (end && --m_endsLeft == 0) resetSend();
    return kPacketSize;
}

// Runs on the timer's thread via onEvent.
void RFC2833Handler::onSendTimer() {
    std::lock_guard<UniMutex> g(m_sendLock);
    // A firing handed over before the timer was started for a later event.
    if (m_sendTimer->isRunning()) return;
    // An event the audio sender stopped asking for is dropped; a pending
    // one stays pending.
    resetSend();
}

// Called with m_recvLock held. The next packet of any event can start a new one, but the kept
// m_lastTimestamp still refuses that event's repeated end packets.
void RFC2833Handler::endIncoming() {
    m_recvTimer->stop();
    m_receiving = false;
    m_recvEvent = -1;
    m_logger->info("RFC28333: END OF INCOMING USER INPUT.");
}

int RFC2833Handler::onRtpPacket(const uint8_t* buffer, int length) {
    if (!buffer || length < PacketRtp::HEADER_SIZE) return -1;
    PacketRtp rtp(const_cast<uint8_t*>(buffer), length);
    if (rtp.parseHeader() < 0) return -1;
    const uint8_t* p = rtp.getPayload();
    // The payload minus its padding must hold the four event octets.
    if (!p || rtp.getPayloadLength() - rtp.paddingLength < 4) return -1;

    const int event = p[0];
    const bool end = (p[1] & 0x80) != 0;
    const int volume = p[1] & 0x3F;
    const int duration = (p[2] << 8) | p[3];
    m_logger->info("RFC28333: Incoming packet. Event %d [begin=%s; end=%d; timestamp=%u; duration=%d; volume=%d]",
                   event, rtp.marker ? "1" : "0", end ? 1 : 0, rtp.timestamp, duration, volume);
    // Events above 16 have no character in RFC2833ToneTable.
    if (event > 16) {
        m_receiveLog.error(m_logger, "RFC28333: Ignoring incoming packet. Unsupported event [event=%d]", event);
        return -1;
    }
    // The volume field counts attenuation, so larger values are quieter; anything above 55 is
    // taken as too faint.
    if (volume > kMaxVolume) {
        m_receiveLog.error(m_logger, "RFC28333: Ignoring incoming packet. Volume too low [volume=%d]", volume);
        return -1;
    }

    char text[2] = {0, 0};
    RFC2833Listener* listener = nullptr;
    {
        std::lock_guard<UniMutex> g(m_recvLock);
        bool start = false;
        // A packet of the same event only keeps the timer alive, while a different event ends the
        // old one and starts anew.
        if (m_receiving) {
            if (event == m_recvEvent) {
                m_recvTimer->restart();
            } else {
                endIncoming();
                start = true;
            }
        } else if (m_haveLast && rtp.timestamp == m_lastTimestamp) {
            m_receiveLog.warn(m_logger,
                              "RFC28333: Ignoring incoming packet. Detected out of order packet [curTimestamp=%u; "
                              "lastTimestamp=%u]",
                              rtp.timestamp, m_lastTimestamp);
        } else {
            start = true;
        }
        if (start) {
            m_receiving = true;
            m_recvEvent = event;
            m_recvTimer->restart();
            m_lastTimestamp = rtp.timestamp;
            m_haveLast = true;
            text[0] = RFC2833ToneTable[event];
            m_logger->info("RFC28333: DETECTED INCOMING USER INPUT %s.", text);
            listener = m_listener;
        }
        // An end bit closes the event at once, so a lone end packet both starts and ends it and
        // the listener still hears the tone.
        if (m_receiving && event == m_recvEvent && end) endIncoming();
    }
    // Told after the lock: the listener may call far into the engine.
    if (listener) listener->onUserInput(UniStr(text), RFC2833_USER_INPUT_OOB);
    return 0;
}

void RFC2833Handler::onRecvTimer() {
    std::lock_guard<UniMutex> g(m_recvLock);
    // A firing handed over before a later packet restarted the timer.
    if (m_recvTimer->isRunning()) return;
    if (m_receiving) endIncoming();
}

// Only timer events are handled, and the producer tells which timer fired.
void RFC2833Handler::onEvent(EvEvent* event) {
    if (!event || event->getDescriptor() != UniTimerEvDesc::getInstance()) return;
    EvEventProducer* producer = event->getProducer();
    if (producer == m_sendTimer.get()) onSendTimer();
    else if (producer == m_recvTimer.get()) onRecvTimer();
}
