#pragma once

#include <memory>
#include <mutex>

#include "base/threads/Runnable.h"
#include "base/events/UniEvent.h"
#include "base/system/UniFile.h"
#include "base/core/UniRef.h"
#include "base/threads/UniThread.h"
#include "telephony/call/TlcChannel.h"

class PacketZID;
class PacketZIDReader;

// The receiving channel of a recorded call: reads its recording file. It is
// CONNECTED from its construction. A file that cannot be opened gives no
// reader, so the stream ends at its first read.
class TlcInChannelEmu : public TlcInChannel {
public:
    // Largest payload asked of the reader.
    static constexpr int kMaxRecordPayload = 0x4000;

    TlcInChannelEmu(TlcMedium* medium, Capability* capability, const UniFile& file);

    // DISCONNECTED, then STATEIDLE, unless already there.
    void close() override;
    void answer() override {}
    // Nothing to ask of a recording.
    void requestFastUpdate() override {}
    void requestFastUpdateGOB(int, int) override {}
    void requestFastUpdateMB(int, int, int) override {}
    void requestChangeBitrate(int) override {}

    // The next record; null at the end of the file or on a read error.
    // Player thread.
    std::unique_ptr<PacketZID> readPacket();
    // Hands the packet to the medium's session as a received datagram.
    void deliver(const uint8_t* data, int length, uint32_t timeMs);
    const UniFile& getFile() const { return m_file; }
    bool hasReader() const { return m_reader != nullptr; }

protected:
    ~TlcInChannelEmu() override;

private:
    const UniFile m_file;
    UniRef<PacketZIDReader> m_reader;
};

// The transmitting channel of a recorded call: nothing is ever sent or
// written. Only the first close reports the state changes.
class TlcOutChannelEmu : public TlcOutChannel, public Runnable {
public:
    TlcOutChannelEmu(TlcMedium* medium, Capability* capability, const UniFile& file);

    void close() override;
    // CONNECTED at once.
    bool open() override;
    // Idles until stopped; its thread is never started.
    void run() override;
    void setStopRequested(bool stop) override;
    const UniFile& getFile() const { return m_file; }

protected:
    ~TlcOutChannelEmu() override;

private:
    const UniFile m_file;
    UniRef<UniThread> m_thread;
    UniEvent m_wake;
    std::mutex m_closeMutex;
    bool m_closed = false;  // under m_closeMutex
};
