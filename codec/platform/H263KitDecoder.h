#pragma once

#include <cstdint>

// Our stand-in for the decoder library of the H.263v2 codec kit: the calls
// DecoderH263DR makes, with the kit's results, over libavcodec's h263
// decoder. The layer pulls the stream byte by byte through the caller's
// callback, cuts it at picture start codes and reads the picture header
// (TR, ETR, picture clock, annex bits) itself.
//
// Approximations: per-picture error flags are coarse (ERR_HDR, ERR_NO_PSC,
// ERR_STREAM), the diagnostic overlay draws nothing, the two set-up calls do
// nothing, and the previous frame is not needed as a reference (libavcodec
// keeps its own).

constexpr int H263P_DECODER_VERSION = 820028;

// Decode results besides >= 0.
constexpr int H263P_ERR_FAILED = -2;
constexpr int H263P_ERR_NO_DATA = -5;
constexpr int H263P_ERR_NO_FRAME = -3;  // every pool frame is in use

// Error flags of a picture (the subset the layer reports).
constexpr uint32_t H263P_FLAG_NO_PSC = 1;
constexpr uint32_t H263P_FLAG_HDR = 2;
constexpr uint32_t H263P_FLAG_STREAM = 4194304;

// Top bit of the annex word: the stream uses the extended picture type.
constexpr uint32_t H263P_ANNEX_PLUSPTYPE = 0x80000000u;

// A picture start code followed by this many bytes is taken as a picture;
// a picture longer than this is dropped unread (outside input).
constexpr int H263P_MAX_PICTURE_BYTES = 4 * 1024 * 1024;

struct H263PFramePool;
struct H263PDecoder;
struct H263PFrame;

// Answers the next stream byte (0..255), or -1 when there is none.
using H263P_ReadByteCB = int (*)(void* user);

struct H263PPicture {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int lumaStride = 0;
    int chromaStride = 0;
    int width = 0;
    int height = 0;
    int temporalReference = 0;
};

void H263P_Initialize(int value);
H263PFramePool* H263P_CreateFramePool(int frames);
void H263P_DestroyFramePool(H263PFramePool* pool);
H263PDecoder* H263P_CreateDecoder(H263PFramePool* pool, H263P_ReadByteCB readByte, void* user);
void H263P_DestroyDecoder(H263PDecoder* decoder);
void H263P_SetDecoderOptions(H263PDecoder* decoder);
void H263P_ResetDecoderState(H263PDecoder* decoder);
void H263P_SetErrorRecoveryMode(H263PDecoder* decoder, int mode);

// Decodes the next picture: >= 0 with *out set; H263P_ERR_NO_DATA at the
// end of the stream; other negative values on failure (*out null).
int H263P_DecodeFrame(H263PDecoder* decoder, H263PFrame** out, H263PFrame* previous);
uint32_t H263P_GetErrorFlags(const H263PFrame* frame);
// "i" or "p".
const char* H263P_GetFrameType(const H263PFrame* frame);
uint32_t H263P_GetAnnexWord(const H263PDecoder* decoder, const H263PFrame* frame);
// False for a frame without a picture.
bool H263P_GetPicture(const H263PFrame* frame, H263PPicture* picture);
void H263P_GetPictureClock(const H263PDecoder* decoder, const H263PFrame* frame, int* numerator,
                           int* denominator);
int H263P_GetTRModulus(const H263PFrame* frame);
void H263P_DrawDiagnostics(H263PFrame* frame, H263PFrame* previous, int switchB, int switchA);
void H263P_ReleaseFrame(H263PFramePool* pool, H263PFrame* frame);
