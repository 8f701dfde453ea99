/*
 * Implements each VideoStageOwner callback by appending a record to vectors guarded by one mutex.
 * The getters return copies taken under that lock, so a test can read them while stage threads
 * keep writing. The atomics and plain public fields set the answers the stage receives; the plain
 * fields are read without the lock.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/UniRef.h"
#include "engine/video/VideoStageOwner.h"
#include "rtp/PacketRtp.h"
#include "telephony/capabilities/Capability.h"

// A video medium handler stand-in for the stage tests: it numbers the sent
// packets like the real medium send (sequence from 1) and keeps copies of
// them, and records every callback. Safe from any thread.
class TestVideoOwner : public VideoStageOwner {
public:
    // The resolution records reuse this struct, filling only width and height.
    struct Frame {
        int codecValue, failed, width, height, frameType;
    };

    void onFrameEncoded(int codecValue, int failed, int width, int height, int frameType) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_encoded.push_back({codecValue, failed, width, height, frameType});
    }
    uint32_t getVideoTimestampOffset() override { return timestampOffset.load(); }
    int sendVideoRtp(PacketRtp& packet) override {
        // A nonzero sendResult is returned before numbering, so a failed send uses up no sequence
        // number and keeps no copy.
        if (sendResult.load() != 0) return sendResult.load();
        std::lock_guard<std::mutex> g(m_lock);
        // The uint16_t counter wraps after 65535 back to 0.
        packet.sequenceNumber = m_sequence++;
        // If the header rewrite fails, -7 is returned after the sequence number has already been
        // used.
        if (packet.writeHeader() < 0) return -7;
        m_packets.emplace_back(packet.buffer, packet.buffer + packet.length);
        return 0;
    }
    void onFrameDecoded(int codecValue, int failed, int width, int height, int frameType) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_decoded.push_back({codecValue, failed, width, height, frameType});
    }
    void onDecoderResolutionChanged(int width, int height) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_resolutions.push_back({0, 0, width, height, 0});
    }
    void onConferenceMetadata(const UniStr& text) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_metadata.emplace_back(text.c_str());
    }
    void requestFastUpdate() override { fastUpdates.fetch_add(1); }

    VorlixCore* getStageCore() override { return core; }
    int getStageLineIndex() override { return lineIndex; }
    bool isStagePresentation() override { return presentation; }
    // The first capability with the matching payload type wins; nullptr is returned when none
    // matches.
    UniRef<Capability> findInputCapability(int payloadType) override {
        std::lock_guard<std::mutex> g(m_lock);
        for (const auto& cap : m_inputCaps)
            if (cap->getPayloadType() == payloadType) return cap;
        return nullptr;
    }
    int getRemoteH264PacketizationMode() override { return remoteH264Mode; }

    void addInputCapability(Capability* capability) {
        std::lock_guard<std::mutex> g(m_lock);
        // The owner keeps its own reference, alongside the caller's.
        m_inputCaps.push_back(UniRef<Capability>::retain(capability));
    }

    std::vector<std::vector<uint8_t>> packets() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_packets;
    }
    size_t packetCount() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_packets.size();
    }
    std::vector<Frame> encodedFrames() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_encoded;
    }
    std::vector<Frame> decodedFrames() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_decoded;
    }
    std::vector<Frame> resolutions() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_resolutions;
    }
    std::vector<std::string> metadata() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_metadata;
    }

    std::atomic<uint32_t> timestampOffset{0};
    std::atomic<int> sendResult{0};
    std::atomic<int> fastUpdates{0};
    VorlixCore* core = nullptr;
    int lineIndex = -1;
    bool presentation = false;
    int remoteH264Mode = 0;

private:
    std::mutex m_lock;
    uint16_t m_sequence = 1;
    std::vector<std::vector<uint8_t>> m_packets;
    std::vector<Frame> m_encoded, m_decoded, m_resolutions;
    std::vector<std::string> m_metadata;
    std::vector<UniRef<Capability>> m_inputCaps;
};
