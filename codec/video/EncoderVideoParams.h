#pragma once

#include <array>
#include <cstdint>
#include <string>

// Settings a video encoding stage gives an encoder at construction. Each
// encoder reads the fields it needs (the x264 one: frame rate, size, bit rate
// and maximum packet size). Fields whose use no encoder here defines keep
// their defaults.
struct EncoderVideoParams {
    EncoderVideoParams() = default;
    EncoderVideoParams(const EncoderVideoParams&) = default;
    EncoderVideoParams& operator=(const EncoderVideoParams&) = default;
    virtual ~EncoderVideoParams() = default;

    // 1 once a stage has filled the record (the H.263 coder then paces in
    // real time).
    uint8_t realTime = 0;
    double frameRate = 30.0;
    int32_t width = 352;
    int32_t height = 288;
    int32_t reserved = 0;
    int32_t intraInterval = 0;
    // Motion search range; the H.264 stage sets 0 for the presentation stream.
    int32_t searchRange = 16;
    // Forced intra refresh age (the H.263 stage sets 132).
    int32_t maxAge = 0;
    // Bit-rate control on (both stages set 1).
    int32_t rateControl = 0;
    int32_t bitrate = 0;  // bit/s
    int32_t maxPacketSize = 1300;
    // The H.264 stage stores the processor count here.
    int32_t threads = 1;
    int16_t reserved16 = 256;
};

// H.263 additions: the annexes and the packetiser's payload format.
struct EncoderVideoParamsH263 : EncoderVideoParams {
    static constexpr int32_t PAYLOAD_RFC2190 = 2190;
    static constexpr int32_t PAYLOAD_RFC2429 = 2429;

    // Letter "D", "E", "F", "G", "I", "J", "S" or "T" in either case; false
    // and no change for anything else. Switching G on keeps the stored count,
    // off stores 1.
    bool setAnnex(const char* letter, bool on);
    bool isAnnexOn(const char* letter) const;

    uint8_t annexD = 0;
    uint8_t annexE = 0;
    uint8_t annexF = 0;
    // Annex G count: 1 is off, more than 1 on.
    int32_t annexG = 1;
    uint8_t annexI = 0;
    uint8_t annexJ = 0;
    uint8_t annexS = 0;
    uint8_t annexT = 0;
    int32_t reserved2 = 2;
    uint8_t reservedByte = 1;
    // The stage stores 1 below 64001 bit/s.
    int32_t lowRate = 1;
    uint8_t fixedIntra = 0;
    // Three (switch, quantiser) pairs; the stage switches each on with a
    // starting quantiser chosen by bit rate.
    struct Quantizer {
        int32_t on = 0;
        int32_t value = 0;
    };
    std::array<Quantizer, 3> quantizers{};
    // PAYLOAD_RFC2190 or PAYLOAD_RFC2429; 0 until a stage sets it.
    int32_t payloadFormat = 0;

private:
    static uint8_t EncoderVideoParamsH263::*flagFor(char letter);
};

// H.264 additions: profile and level, the packetization mode and a tuning
// block that no encoder here reads (kept with its defaults).
struct EncoderVideoParamsH264 : EncoderVideoParams {
    int32_t profile = 66;  // baseline
    int32_t level = 0;     // the stage sets 13 up to 352 x 288
    int32_t mode = 0;      // 0 to 2, from the configuration
    std::array<std::string, 6> tuningTexts{"b2r28b0e30b1e30b3e30b4e30", "", "", "", "", ""};
    std::array<double, 6> tuningRatios{0.65, 0.68, 2.0, 1.5, 1.5, 0.65};
    std::array<int32_t, 6> tuningValues{10, 27, 50, 85, 92, 8};
};
