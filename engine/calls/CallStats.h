#pragma once

#include <cstdint>
#include <vector>

#include "base/core/ReferencedObject.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "engine/media/MediumHandlerV.h"
#include "telephony/capabilities/Capability.h"
#include "telephony/call/TlcMediumStats.h"

class CallHandler;
class MediumHandler;

// One sample of one stream (a medium in one direction).
struct CallStatsSlotData {
    int64_t sampleTimeMs = 0;
    // The preceding slot's time, or sampleTimeMs - 1000 while that slot was
    // never filled.
    int64_t prevSampleTimeMs = 0;
    int payloadType = -1;
    // Input capability for receive, output capability for send.
    UniRef<Capability> capability;

    // The direction's figures from the medium statistics of the tick.
    int32_t bitrate = 0;  // bit/s, media and overhead
    int32_t bitrateMedia = 0;
    int32_t maxBitrate = -1;
    double lossPercentage = 0;
    double residualLossPercentage = 0;
    int32_t jitterMs = 0;
    int32_t roundTripTime = -1;

    // RTP counters of the direction and their growth since the previous slot.
    int32_t packets = 0, packetsGrowth = 0;
    int64_t bytes = 0, bytesGrowth = 0;
    int32_t packetsLost = 0, packetsLostGrowth = 0;
    int32_t fecPackets = 0, fecPacketsGrowth = 0;
    int32_t fastUpdates = 0, fastUpdatesGrowth = 0;

    bool strongCrypto = false;  // a strong SRTP suite is in use
    bool encrypted = false;     // any suite beyond the plain one, either side
    int cryptoExtra = 0;        // the handler's key-exchange value
    bool fecActive = false;

    // Only for plain RTP sessions; 0 and -1 when unknown.
    uint32_t rtpIp = 0;
    int rtpPort = -1;
    uint32_t rtcpIp = 0;
    int rtcpPort = -1;

    // People and presentation video only.
    MediumHandlerV::FrameStats frameStats;
    int32_t frames = 0, framesGrowth = 0;
    int32_t frameRate = 0;  // frames per second over the sample interval
    int32_t markersSeen = 0;  // receive: marker bits delivered so far
};

// What a sample reads of one medium at a tick, gathered before the ring's
// lock is taken.
struct CallStatsSource {
    bool present = false;
    TlcMediumStats stats;
    UniRef<Capability> input, output;
    int rxPayloadType = -1, txPayloadType = -1;
    uint32_t rxSuite = 1, txSuite = 1;
    int cryptoExtra = 0;
    bool fecActive = false;
    bool plainRtp = false;
    uint32_t rxRtpIp = 0, rxRtcpIp = 0, txRtpIp = 0, txRtcpIp = 0;
    int rxRtpPort = -1, rxRtcpPort = -1, txRtpPort = -1, txRtcpPort = -1;
    bool video = false;
    MediumHandlerV::FrameStats rxFrames, txFrames;
};

// The statistics history of a call: for each of eight streams a ring of
// `capacity` slots, allocated once; sampling only overwrites slots. The
// ring is shared by the call's monitor tick, which samples, and a monitor
// thread that hands it to a listener; both hold lock() while touching it.
class CallStats : public ReferencedObject {
public:
    static constexpr int kMedia = 4;  // audio, people video, presentation, H.224
    static constexpr int kStreams = kMedia * 2;
    enum Direction { RX = 0, TX = 1 };
    static int streamIndex(int medium, int direction) { return medium * 2 + direction; }

    // handler may be null (a ring fed by sample(sources, now) alone).
    CallStats(CallHandler* handler, int capacity);
    CallStats(const CallStats&) = delete;
    CallStats& operator=(const CallStats&) = delete;

    // Gathers the call's four media and takes one sample (the call's
    // monitor tick).
    void sample();
    // One sample from the given media (kMedia entries) at nowMs on the
    // monotonic clock.
    void sample(const CallStatsSource* sources, int64_t nowMs);
    // Reads one medium of a controller's call, taking the video handler's
    // frame statistics (which resets them there).
    static CallStatsSource gather(MediumHandler* handler);

    void lock() { m_lock.lock(); }
    void unlock() { m_lock.unlock(); }

    // Under lock().
    int getCapacity() const { return m_capacity; }
    int getCurrentIndex() const { return m_current; }
    int getFilledCount() const { return m_filled; }
    const CallStatsSlotData& getSlot(int stream, int index) const { return m_streams[stream][index]; }
    const CallStatsSlotData& getCurrent(int stream) const { return m_streams[stream][m_current]; }

protected:
    ~CallStats() override;

private:
    void fill(CallStatsSlotData& slot, const CallStatsSlotData& prev, bool prevFilled, const CallStatsSource& src,
              int direction, int64_t nowMs);

    UniRef<CallHandler> m_handler;
    const int m_capacity;
    std::vector<CallStatsSlotData> m_streams[kStreams];
    int m_current = 0;
    int m_filled = 0;
    int64_t m_taken = 0;
    UniMutex m_lock;
};
