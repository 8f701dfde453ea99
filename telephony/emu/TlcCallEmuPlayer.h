#pragma once

#include <cstdint>

#include "base/threads/Runnable.h"
#include "base/events/UniEvent.h"
#include "base/core/UniRef.h"
#include "base/threads/UniThread.h"

class TlcCallEmu;
class TlcMedium;

// One recorded stream of the player (audio, video, presentation video or
// H.224): the pending record, converted into one fixed buffer, waits there
// until its recorded time has come. Player thread only.
class EmuStreamReader {
public:
    static constexpr int kBufferSize = 16000;
    static constexpr int kStreamCount = 4;

    // Stream index 0 AUDIO, 1 VIDEO, 2 VIDEO_H239, 3 H224.
    EmuStreamReader(TlcCallEmu* call, int streamIndex);

    // Reads a record unless one is pending or the stream ended; answers
    // whether the stream has ended. An ended stream's channel is closed
    // through the call's queue.
    bool readNext();
    // Delivers the pending record once elapsed (ms since the player
    // started) exceeds its relative time, at once when it is timed before
    // the start base; true when one went out.
    bool sendIfDue(uint32_t elapsed);
    uint32_t getRelativeTimestamp() const { return m_offsetSet ? m_timestamp - m_offset : m_timestamp; }
    void setOffset(uint32_t offset);

    bool isPending() const { return m_pending; }
    bool isEnded() const { return m_ended; }
    uint32_t getTimestamp() const { return m_timestamp; }
    uint8_t* getBuffer() { return m_buffer; }

private:
    TlcCallEmu* const m_call;  // not referenced: the call owns the player
    UniRef<TlcMedium> m_medium;
    uint8_t m_buffer[kBufferSize];
    uint32_t m_timestamp = 0xFFFFFFFFu;
    uint32_t m_offset = 0;
    int m_packetLength = 0;
    bool m_ended = false;
    bool m_pending = false;
    bool m_offsetSet = false;
    int m_version = 0;
};

// Plays a recorded call: one thread reads the four streams and hands each
// record to its medium's session at its recorded time, keeping the
// recorded spacing. It sleeps (kIdleSleepMs at most, woken by a stop) only
// in a pass where nothing was due. When every stream has ended (never in a
// loopback call), or when stopped, it asks the call to drop with
// TlcCallEmu::kDropEndOfStreams; it only posts to the call, never waits
// for the call's thread. At the end of the streams it first waits
// (kDrainLimitMs at most) until the media sessions have handed on every
// packet it gave them.
class TlcCallEmuPlayer : public Runnable {
public:
    static constexpr int kIdleSleepMs = 5;
    static constexpr int kDrainLimitMs = 2000;

    // The thread is created, not started.
    explicit TlcCallEmuPlayer(TlcCallEmu* call);
    // Stops the thread and waits for it.
    ~TlcCallEmuPlayer() override;

    bool start();
    // Stops the thread and waits until it has ended (not when called on
    // the player's own thread).
    void stop();
    void run() override;
    void setStopRequested(bool stop) override;

private:
    void waitForSessions();

    TlcCallEmu* const m_call;  // not referenced: the call owns the player
    UniRef<UniThread> m_thread;
    UniEvent m_wake;
};
