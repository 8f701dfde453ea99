#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/core/UniRef.h"
#include "base/tests/support/LogCapture.h"
#include "codec/audio/DecoderAudioByteOrderDependent.h"

namespace {

// A frame is one byte: 'S' decodes only in STANDARD order, 'W' only in
// SWAPPED order, 'X' in neither. A decoded frame writes its byte to out.
class OrderDecoder : public DecoderAudioByteOrderDependent {
public:
    OrderDecoder() : DecoderAudioByteOrderDependent(CodecClass::G7221C) {}
    const char* getVendor() override { return "Vorlix"; }
    int getCodecVersion() override { return 0; }
    int getInputFrameSize(const uint8_t*) override { return 1; }
    int getOutputFrameSize() override { return 2; }
    int decodeFrame(const uint8_t* in, uint8_t* out, int) override {
        ++decodes;
        const bool ok = (in[0] == 'S' && swap == 0) || (in[0] == 'W' && swap == 1);
        if (!ok) return -4002;
        out[0] = in[0];
        return 2;
    }
    int read(void*, int) override { return -1; }
    void setByteSwap(int flag) override { swap = flag; }
    int getByteSwap() override { return swap; }

    int swap = 0;
    int decodes = 0;
};

struct Fixture {
    UniRef<OrderDecoder> dec{new OrderDecoder()};
    uint32_t now = 100000;
    Fixture() { dec->setClock([this] { return now; }); }

    // Feeds the frames; answers the 1-based packet numbers that switched.
    std::vector<int> feed(const std::string& frames, int* frameErrors = nullptr) {
        std::vector<int> switches;
        for (char c : frames) {
            uint8_t in = static_cast<uint8_t>(c), out[2] = {0, 0};
            bool err = false;
            ++packets;
            if (dec->decodeWithByteOrderDetection(&in, out, &err)) switches.push_back(packets);
            if (err && frameErrors) ++*frameErrors;
        }
        return switches;
    }
    int packets = 0;
};

}  // namespace

// The filter needs at least 6 decoding errors and a window share above 0.5
// (measured after the previous packet) before the next failing packet
// switches; the switching packet is decoded into the caller's buffer.
TEST(ByteOrderDetection, SwitchesOnlyOnceTheFilterPasses) {
    struct Case {
        const char* what;
        std::string frames;
        int switchAt;
    } cases[] = {
        // From the first packet on every one fails: the count decides (6th).
        {"all swapped", std::string(64, 'W'), 6},
        // 24 good then 40 swapped: 25/49 > 0.5 only after packet 49.
        {"40 of 64 swapped", std::string(24, 'S') + std::string(40, 'W'), 50},
        // Alternating stays at or below half: never.
        {"alternating", [] { std::string s; for (int i = 0; i < 32; ++i) s += "SW"; return s; }(), -1},
        // Damaged frames are no order problem: they never count.
        {"damaged", std::string(64, 'X'), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.now += 1;  // past the (zero) initial wait
        const auto sw = f.feed(c.frames);
        if (c.switchAt < 0) {
            EXPECT_TRUE(sw.empty());
            EXPECT_EQ(f.dec->getByteSwap(), 0);
        } else {
            ASSERT_EQ(sw.size(), 1u);
            EXPECT_EQ(sw[0], c.switchAt);
            EXPECT_EQ(f.dec->getByteSwap(), 1);
            EXPECT_EQ(f.dec->getSwitchCount(), 1);
        }
    }
}

TEST(ByteOrderDetection, SwitchedPacketIsDecodedIntoTheCallersBufferOtherwiseTheScratch) {
    Fixture f;
    f.now += 1;
    f.feed("WWWWW");
    uint8_t in = 'W', out[2] = {0, 0};
    bool err = true;
    // Below the filter the trial decode must not touch the caller's buffer.
    UniRef<OrderDecoder> fresh(new OrderDecoder());
    EXPECT_FALSE(fresh->decodeWithByteOrderDetection(&in, out, &err));
    EXPECT_FALSE(err);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(fresh->getByteSwap(), 0);
    EXPECT_EQ(fresh->getDecodingErrors(), 1);
    // The sixth failing packet switches and lands in out.
    EXPECT_TRUE(f.dec->decodeWithByteOrderDetection(&in, out, &err));
    EXPECT_EQ(out[0], 'W');
    EXPECT_EQ(f.dec->getDetectedByteOrder(), 1);
    EXPECT_EQ(f.dec->getDecodingErrors(), 0);
    EXPECT_EQ(f.dec->getErrorFraction(), 0.0);
}

// A frame that fails in both orders raises frameError, leaves the decoding
// error count as it was, restores the order and writes nothing.
TEST(ByteOrderDetection, FrameFailingInBothOrdersIsAFrameError) {
    Fixture f;
    f.now += 1;
    f.feed("WWW");
    ASSERT_EQ(f.dec->getDecodingErrors(), 3);
    int errors = 0;
    EXPECT_TRUE(f.feed("XXXX", &errors).empty());
    EXPECT_EQ(errors, 4);
    EXPECT_EQ(f.dec->getDecodingErrors(), 3);
    EXPECT_EQ(f.dec->getFrameErrors(), 4);
    EXPECT_EQ(f.dec->getByteSwap(), 0);
    // Once the filter passes, a damaged frame is tried in the old order again.
    f.feed("WWWW");  // the third of these is the sixth error, past half the window
    ASSERT_EQ(f.dec->getSwitchCount(), 1);
    uint8_t in = 'X', out[2] = {0, 0};
    bool err = false;
    EXPECT_FALSE(f.dec->decodeWithByteOrderDetection(&in, out, &err));
    EXPECT_TRUE(err);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(f.dec->getByteSwap(), 1);
}

// After a switch the decoder waits the drawn 200 to 500 ms before it may
// switch back; a decoder that never got past its construction time never
// switches at all.
TEST(ByteOrderDetection, WaitsTheDrawnTimeBeforeSwitchingBack) {
    LogCapture log("Decoder.G7221C");
    Fixture f;
    EXPECT_TRUE(f.feed(std::string(20, 'W')).empty()) << "no time has passed since construction";
    f.now += 1;
    ASSERT_EQ(f.feed("W").size(), 1u);
    unsigned wait = 0;
    for (const auto& l : log.appender().lines())
        if (l.find("Changing byte order to SWAPPED, next switch min wait in millis") != std::string::npos) {
            ASSERT_EQ(std::sscanf(l.substr(l.rfind(' ')).c_str(), "%u", &wait), 1);
        }
    ASSERT_GE(wait, 200u);
    ASSERT_LE(wait, 500u);

    // The peer goes back to STANDARD: every packet fails in SWAPPED now.
    f.now += 200;
    EXPECT_TRUE(f.feed(std::string(30, 'S')).empty());
    EXPECT_TRUE(log.appender().contains("Could swap but still waiting for filter threshold (at least 5 errors, "
                                        "percentage > 50.00% and min "));
    f.now += wait - 200;  // exactly the wait: not yet more than it
    EXPECT_TRUE(f.feed("S").empty());
    f.now += 1;
    EXPECT_EQ(f.feed("S").size(), 1u);
    EXPECT_EQ(f.dec->getByteSwap(), 0);
    EXPECT_EQ(f.dec->getSwitchCount(), 2);
    EXPECT_TRUE(log.appender().contains("Decoder_G7221C_Vorlix. Changing byte order to STANDARD"));
}

TEST(ByteOrderDetection, DetectedOrderIsUnknownUntilTheWindowFills) {
    LogCapture log("Decoder.G7221C");
    Fixture f;
    f.feed(std::string(64, 'S'));
    EXPECT_EQ(f.dec->getDetectedByteOrder(), -1);
    f.feed("S");
    EXPECT_EQ(f.dec->getDetectedByteOrder(), 0);
    f.feed(std::string(100, 'S'));
    int filled = 0;
    for (const auto& l : log.appender().lines())
        filled += l.find("Byte order estimation packet history filled (64 packets)") != std::string::npos;
    EXPECT_EQ(filled, 1);
}

// The oldest packet leaves the window: 10 swapped packets below the time
// filter, then 64 good ones, bring the error count back to 0.
TEST(ByteOrderDetection, ErrorsLeaveTheSlidingWindow) {
    Fixture f;  // clock not advanced: the filter cannot pass
    f.feed(std::string(10, 'W'));
    EXPECT_EQ(f.dec->getDecodingErrors(), 10);
    f.feed(std::string(54, 'S'));
    EXPECT_EQ(f.dec->getDecodingErrors(), 10);
    f.feed(std::string(10, 'S'));
    EXPECT_EQ(f.dec->getDecodingErrors(), 0);
    EXPECT_EQ(f.dec->getErrorFraction(), 0.0);
}
