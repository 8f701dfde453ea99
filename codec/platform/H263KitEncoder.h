#pragma once

#include <cstdint>

// Our stand-in for the encoder library of the H.263v2 codec kit: the calls
// EncoderH263DR makes, with the kit's results, over libavcodec's h263
// encoder (baseline pictures of a standard size) and h263p (annexes on or a
// custom size). Enc_Loop paces on the kit clock (one picture per target
// skip rate ticks, starting anew when it fell behind by more than the
// maximum frame skip), asks the grabber for each picture, codes it and
// hands the picture to the RTP layer (H263RtpPacketizer) or, without one,
// to the stream's byte writer. Time stamps are kit clock ticks (29.97 per
// second for the standard clock; 3003 RTP units each).
//
// Approximations: the rate-control algorithms all map to libavcodec's one;
// RTYPE, the frame pool mode, the static size, the synchronisation point
// interval and the maximum macroblock age are stored and not used; the
// motion-estimation letters pick libavcodec's search ("S" its default, "F"
// a wider diamond); frames are skipped only as the target skip rate asks; a
// periodic intra picture comes at least every 600 pictures (libavcodec's
// limit); a bit-rate change reopens the coder (its rate control keeps the
// rate it was opened with), so it brings an intra picture.

constexpr int H263E_ENCODER_VERSION = 812861;

constexpr int H263E_RTP_PAYLOAD_TYPE = 34;
constexpr uint32_t H263E_RTP_RFC2190 = 1;
constexpr uint32_t H263E_RTP_RFC2429 = 0x80000001u;

constexpr int H263E_MAX_WIDTH = 1920;
constexpr int H263E_MAX_HEIGHT = 1088;

struct H263EEncoder;
struct H263EStream;

// The picture the grabber fills: planes of the coding size.
struct H263EFrame {
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    int lumaStride = 0;
    int chromaStride = 0;
    int width = 0;
    int height = 0;
};

// Fills frame for a picture framesToAdvance source frames after the last
// one and sets its time stamp (kit ticks). 1 when there is a picture; 0
// ends Enc_Loop.
using H263E_GrabberCB = int (*)(void* user, int framesToAdvance, H263EFrame* frame, uint32_t* timestamp);
// One whole RTP packet; called on the thread running Enc_Loop.
using H263E_PacketCB = int (*)(void* user, uint8_t* packet, int length);
// Coded bytes of the raw stream, in order.
using H263E_WriterCB = int (*)(void* user, const uint8_t* bytes, int length);

void Enc_Initialize(int value);
H263EEncoder* Enc_CreateEncoder();
void Enc_DestroyEncoder(H263EEncoder* encoder);

void Enc_SetSyncPointInterval(H263EEncoder* encoder, int interval);
void Enc_SetQuantInterval(H263EEncoder* encoder, int lowest, int highest);
void Enc_SetDefaultQuant(H263EEncoder* encoder, int intra, int inter);
// 0: fixed quantisers.
void Enc_SetBitrate(H263EEncoder* encoder, int bitsPerSecond);
void Enc_SetTargetSkipRate(H263EEncoder* encoder, int sourceFramesPerCodedFrame);
void Enc_MaxFrameSkip(H263EEncoder* encoder, int frames);
void Enc_SetIntraInterval(H263EEncoder* encoder, int interval);
void Enc_EnableRTYPE(H263EEncoder* encoder, int on);
// Kit-wide: "S" or "F".
void Enc_SetMotionEstimation(const char* letter);
// In half pixels.
void Enc_SetMotionVectorSearchRange(H263EEncoder* encoder, int range);
// Null when every letter can be coded, else a text naming the first that
// cannot (kept until the next call); no annex changes then.
const char* Enc_ParseAnnex(H263EEncoder* encoder, const char* letters);
void Enc_SetGrabberCB(H263EEncoder* encoder, H263E_GrabberCB grabber, void* user);
// 0, or non-zero with *message set (a text kept by the encoder).
int Enc_ConfigureOptions(H263EEncoder* encoder, int width, int height, int reserved1, int reserved2,
                         const char** message);
// flags H263E_RTP_RFC2190 or H263E_RTP_RFC2429; 0 on success.
int Enc_EnableRTPlayer(H263EEncoder* encoder, int payloadType, uint32_t flags, int maxPacketSize,
                       H263E_PacketCB packet, void* user);
// writer is used only without an RTP layer.
H263EStream* Enc_CreateStream(H263EEncoder* encoder, int width, int height, H263E_WriterCB writer, void* user);
void Enc_SetFramePoolMode(H263EEncoder* encoder, int mode);
void Enc_SetStatic(H263EEncoder* encoder, int width, int height);
void Enc_SetMaxAge(H263EEncoder* encoder, int age);
// Kit algorithms 0 to 3.
void Enc_SetRateControl(H263EEncoder* encoder, int algorithm);
H263EStream* Enc_GetStream(H263EEncoder* encoder, int index, int layer);
// Ticks of the stream's picture clock since the kit's first clock query
// (monotonic).
uint32_t Enc_GetTime(H263EStream* stream);
// Codes pictures until frameCount were coded (0: no limit), a stop request
// or a grabber without picture; the number coded, -1 when the coder cannot
// be opened.
int Enc_Loop(H263EEncoder* encoder, int frameCount);
// Makes a running Enc_Loop return after the picture in hand.
void Enc_Stop(H263EEncoder* encoder);
// The next coded picture is intra.
void Enc_ForceIntraUpdate(H263EEncoder* encoder, int macroblocks);
// Pictures grabbed after this call are coded at the new size, the first of
// them intra. 0, or -1 for a size that cannot be coded.
int Enc_ChangeStreamRes(H263EEncoder* encoder, H263EStream* stream, int width, int height);
