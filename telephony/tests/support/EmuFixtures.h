#pragma once

// Recordings for the recorded-call tests (ZID files written with the
// project's own writer, hand-made version 1 and rtpdump files) and an EMU
// endpoint whose calls record what their media receive.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/streams/FileStream.h"
#include "base/core/UniRef.h"
#include "base/tests/support/Inbox.h"
#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "codec/zid/PacketZIDWriterV3.h"
#include "rtp/PacketRtp.h"
#include "telephony/emu/TlcEndpointEmu.h"
#include "telephony/tests/support/TestProtocol.h"

namespace emutest {

using Bytes = std::vector<uint8_t>;

// An RTP packet with a payload of size bytes, each byte = fill.
inline Bytes rtpPacket(int payloadType, uint16_t seq, uint32_t ts, int size, uint8_t fill = 0x55,
                       bool marker = false) {
    Bytes b(static_cast<size_t>(PacketRtp::HEADER_SIZE + size), fill);
    PacketRtp p(b.data(), static_cast<int>(b.size()));
    p.payloadType = payloadType;
    p.sequenceNumber = seq;
    p.timestamp = ts;
    p.ssrc = 0x1234ABCD;
    p.marker = marker;
    p.writeHeader();
    return b;
}

inline void put32(Bytes& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
inline void put16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

inline void writeBytes(const std::string& path, const Bytes& bytes) {
    TempDir::write(path, std::string(bytes.begin(), bytes.end()));
}

// One ZID3 record: recording time (ms), codec code and the RTP packet.
struct Zid3Record {
    uint32_t timeMs;
    uint32_t formatCode;
    Bytes rtp;
};

// A ZID3 recording written by the project's writer.
inline void writeZid3(const std::string& path, const std::vector<Zid3Record>& records) {
    UniRef<WriterFile> file(new WriterFile(path.c_str()));
    UniRef<PacketZIDWriterV3> writer(new PacketZIDWriterV3(file.get(), 0x564F524C));
    for (const Zid3Record& r : records)
        writer->writePacket(r.rtp.data(), static_cast<int>(r.rtp.size()), r.formatCode, r.timeMs);
    writer->flush();
}

// A version 1 record: time, marker, length, then the bare payload.
inline void appendZid1(Bytes& out, uint32_t timeMs, uint32_t marker, const Bytes& payload) {
    put32(out, timeMs);
    put32(out, marker);
    put32(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

// An rtpdump file: the text line, the binary header (start 1000 s), then
// one record per packet at its offset in ms.
inline Bytes rtpDump(const std::vector<std::pair<uint32_t, Bytes>>& packets) {
    const std::string line = "#!rtpplay1.0 127.0.0.1/5004\n";
    Bytes out(line.begin(), line.end());
    put32(out, 1000);  // start seconds
    put32(out, 0);     // start microseconds
    put32(out, 0x7F000001);
    put16(out, 5004);
    put16(out, 0);
    for (const auto& [offset, rtp] : packets) {
        put16(out, static_cast<uint16_t>(rtp.size() + 8));
        put16(out, static_cast<uint16_t>(rtp.size()));
        put32(out, offset);
        out.insert(out.end(), rtp.begin(), rtp.end());
    }
    return out;
}

// One packet a medium received.
struct Received {
    int payloadType;
    int sequenceNumber;
    int length;
    uint32_t timeMs;  // when the player handed it to the session
};

class PacketListener : public TlcMediumListener {
public:
    Inbox<Received> packets;
    Inbox<std::string> events;
    void onRtpPacket(RtpSession*, Packet* packet, uint32_t timeMs) override {
        auto* rtp = static_cast<PacketRtp*>(packet);
        packets.add({rtp->payloadType, rtp->sequenceNumber, rtp->length, timeMs});
    }
    void onDirectionChanged(uint32_t d) override { events.add(std::string("dir:") + TlcMedium::getDirectionName(d)); }
    void onInChannelCreated(TlcChannel*) override { events.add("inChannel"); }
};

// A call listener that puts a packet listener on each medium it hears of.
class EmuCallListener : public tlctest::RecordingCallListener {
public:
    PacketListener media[4];
    void onMediumCreated(TlcMedium* m) override {
        RecordingCallListener::onMediumCreated(m);
        if (m->getType() >= 0 && m->getType() < 4) m->setListener(&media[m->getType()]);
    }
};

// An initialised EMU endpoint over a temporary recordings folder.
struct EmuSetup {
    EmuSetup() : el(std::make_unique<tlctest::RecordingEndpointListener>()) {
        ep = std::make_unique<TlcEndpointEmu>(UniPath(dir.str().c_str()));
        ep->setListener(el.get());
        el->onCall = [this](TlcCall* call) {
            auto listener = std::make_unique<EmuCallListener>();
            call->setListener(listener.get());
            std::lock_guard<std::mutex> g(lock);
            listeners.push_back(std::move(listener));
        };
        ep->initialize(0, tlctest::testConfig(4));
    }
    ~EmuSetup() {
        ep->uninitialize();
        el->releaseCalls();
        ep.reset();
    }
    // A call to the dial string, or null.
    TlcCall* make(const std::string& dial) {
        const size_t n = el->calls.all().size();
        ep->makeCall(dial);
        if (!el->calls.waitFor(n + 1)) return nullptr;
        // The listener is made just after the call is listed.
        waitFor([&] {
            std::lock_guard<std::mutex> g(lock);
            return listeners.size() > n;
        });
        return el->calls.all()[n];
    }
    // Until the call is idle and its listener has heard so: the state reads
    // IDLE a moment before the listener is told the call's last events.
    bool waitEnded(TlcCall* call, int ms = 10000) {
        const auto calls = el->calls.all();
        const size_t n = size_t(std::find(calls.begin(), calls.end(), call) - calls.begin());
        if (n == calls.size()) return false;
        return waitFor(
            [&] {
                return call->getState() == TlcCall::CALLSTATE_IDLE &&
                       listener(n).joined().find("idle:") != std::string::npos;
            },
            ms);
    }
    EmuCallListener& listener(size_t n) {
        std::lock_guard<std::mutex> g(lock);
        return *listeners.at(n);
    }
    std::string path(const std::string& name) const { return dir / name; }

    TempDir dir;
    std::unique_ptr<tlctest::RecordingEndpointListener> el;
    std::unique_ptr<TlcEndpointEmu> ep;
    std::mutex lock;
    std::vector<std::unique_ptr<EmuCallListener>> listeners;
};

}  // namespace emutest
