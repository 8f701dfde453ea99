/*
 * Tests the G.711 decoder and encoder classes for both laws. It covers their names, logger
 * categories and flags as seen through each base class, their fixed 8 kHz mono 16-bit PCM format,
 * and how decode treats a packet as one frame. Decoded values match CodecG711's code mappings. The
 * tests also check that decode never writes past the capacity it is given and that it refuses null
 * or empty buffers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/core/UniRef.h"
#include "codec/audio/DecoderG711.h"
#include "codec/audio/EncoderG711.h"

namespace {

TEST(G711CodersTest, Descriptions) {
    UniRef<DecoderG711A> a = UniRef<DecoderG711A>::adopt(new DecoderG711A());
    UniRef<DecoderG711U> u = UniRef<DecoderG711U>::adopt(new DecoderG711U());
    UniRef<EncoderG711A> ea = UniRef<EncoderG711A>::adopt(new EncoderG711A());
    UniRef<EncoderG711U> eu = UniRef<EncoderG711U>::adopt(new EncoderG711U());
    // The flags depend on the base a call goes through: the decoders report 0 through CodecG711
    // and -1 through DecoderAudio, and the encoders report -1.
    struct Case {
        Codec* codec;
        const char* name;
        const char* category;
        int flags;
    } cases[] = {
        {static_cast<CodecG711*>(a.get()), "Decoder_G711A_Vorlix", "Decoder.G711A", 0},
        {static_cast<DecoderAudio*>(a.get()), "Decoder_G711A_Vorlix", "Decoder.G711A", -1},
        {static_cast<CodecG711*>(u.get()), "Decoder_G711U_Vorlix", "Decoder.G711U", 0},
        {static_cast<DecoderAudio*>(u.get()), "Decoder_G711U_Vorlix", "Decoder.G711U", -1},
        {ea.get(), "Encoder_G711A_Vorlix", "Encoder.G711A", -1},
        {eu.get(), "Encoder_G711U_Vorlix", "Encoder.G711U", -1},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.codec->getName().c_str(), c.name);
        EXPECT_STREQ(c.codec->getLogger()->getName(), c.category);
        EXPECT_EQ(c.codec->getCodecFlags(), c.flags) << c.name;
        EXPECT_STREQ(c.codec->getVendor(), "Vorlix");
        EXPECT_EQ(c.codec->getCodecVersion(), 0);
        EXPECT_EQ(c.codec->getMediaKind(), Codec::MEDIA_AUDIO);
    }
    EXPECT_EQ(static_cast<CodecAudio*>(ea.get())->isSupported(), 1);
    EXPECT_EQ(static_cast<DecoderAudio*>(u.get())->isSupported(), 1);

    // As a producer: no source, 8 kHz mono 16-bit.
    EXPECT_EQ(u->getSampleRate(), 8000);
    EXPECT_EQ(u->getChannels(), 1);
    EXPECT_EQ(u->getBitsPerSample(), 16);
    // The bit rate is 8000 samples/s * 16 bits * 1 channel = 128000.
    EXPECT_EQ(u->getBitRate(), 128000);
    char b[4];
    // Without a source reader, read fails with -1 and the position stays 0.
    EXPECT_EQ(u->read(b, 4), -1);
    EXPECT_FALSE(u->hasPosition());
    EXPECT_EQ(u->getPosition(), 0);
}

TEST(G711CodersTest, PacketIsOneFrame) {
    DecoderG711U u;
    DecoderG711A a;
    uint8_t frame[2];
    // Before any decode there is no frame to return, and the input frame size is 0.
    EXPECT_EQ(u.decodeFrame(frame, frame, 0), -1);  // nothing decoded yet
    EXPECT_EQ(u.getInputFrameSize(nullptr), 0);

    std::vector<uint8_t> packet(160, 0xFF);
    // A single full-negative µ-law code sits in a packet of silence codes.
    packet[1] = 0x00;
    std::vector<int16_t> out(160, 99);
    // 160 codes become 160 samples, 320 bytes, which exactly fills the room.
    EXPECT_EQ(u.decode(packet.data(), 160, reinterpret_cast<uint8_t*>(out.data()), 320), 320);
    // After a decode, the input frame size is the last packet's consumed length, whatever pointer
    // is passed.
    EXPECT_EQ(u.getInputFrameSize(packet.data() + 7), 160);
    EXPECT_EQ(u.getOutputFrameSize(), 160);
    EXPECT_EQ(out[0], 0);       // µ-law 0xFF
    EXPECT_EQ(out[1], -32124);  // µ-law 0x00
    EXPECT_EQ(out[159], 0);

    std::vector<uint8_t> alaw(40, 0xD5);
    // A-law turns 40 codes into 80 PCM bytes, and 0xD5 decodes to 8.
    EXPECT_EQ(a.decode(alaw.data(), 40, reinterpret_cast<uint8_t*>(out.data()), 320), 80);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[39], 8);

    // Null input: nothing written.
    out[0] = 77;
    EXPECT_EQ(a.decode(nullptr, 40, reinterpret_cast<uint8_t*>(out.data()), 320), 0);
    EXPECT_EQ(out[0], 77);
    // A null output returns ERROR_NULL_BUFFER, while a zero input length returns -1.
    EXPECT_EQ(a.decode(alaw.data(), 40, nullptr, 320), DecoderAudio::ERROR_NULL_BUFFER);
    EXPECT_EQ(a.decode(alaw.data(), 0, reinterpret_cast<uint8_t*>(out.data()), 320), -1);
}

// A packet larger than the caller's room decodes only what fits.
TEST(G711CodersTest, NeverWritesPastTheOutput) {
    DecoderG711U u;
    std::vector<uint8_t> packet(1500, 0x80);
    std::vector<int16_t> out(101, 5);
    // The 201-byte room holds only 100 whole samples, so 100 of the 1500 codes decode to 200
    // bytes, and out[100] keeps its fill value of 5.
    EXPECT_EQ(u.decode(packet.data(), 1500, reinterpret_cast<uint8_t*>(out.data()), 201), 200);
    EXPECT_EQ(out[99], 32124);
    EXPECT_EQ(out[100], 5);
    // The recorded frame size is the 100 codes consumed, not the 1500 offered.
    EXPECT_EQ(u.getInputFrameSize(nullptr), 100);
    // A negative capacity returns -1.
    EXPECT_EQ(u.decode(packet.data(), 1500, reinterpret_cast<uint8_t*>(out.data()), -4), -1);
}

}  // namespace
