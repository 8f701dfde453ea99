#pragma once

#include <cstddef>
#include <cstdint>

// The voice-processing I/O unit: a small C-style interface with the calls,
// property ids, scopes and status codes the audio devices use, so that the
// devices read like their phone counterparts. One unit is one duplex
// stream: element 1 brings the microphone in, element 0 takes the
// loudspeaker out. Behind it the audio I/O thread of AudioIO paces periods
// and feeds a source in and a sink out.

using OSStatus = int32_t;
using AudioUnitRenderActionFlags = uint32_t;
using AudioUnitPropertyID = uint32_t;
using AudioUnitScope = uint32_t;
using AudioUnitElement = uint32_t;

constexpr uint32_t fourCharCode(const char (&c)[5]) {
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
           (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

constexpr OSStatus noErr = 0;
// Session refusals a start can meet while another app holds the audio.
constexpr OSStatus kAudioSessionErrorInsufficientPriority = OSStatus(fourCharCode("!pri"));
constexpr OSStatus kAudioSessionErrorUnspecified = OSStatus(fourCharCode("what"));
// Errors of the unit itself.
constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;
constexpr OSStatus kAudioUnitErr_NoConnection = -10876;
constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
constexpr OSStatus kAudioUnitErr_InvalidScope = -10866;
constexpr OSStatus kAudioUnitErr_TooManyFramesToProcess = -10874;
constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;
constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -10851;

constexpr uint32_t kAudioUnitType_Output = fourCharCode("auou");
constexpr uint32_t kAudioUnitSubType_VoiceProcessingIO = fourCharCode("vpio");
constexpr uint32_t kAudioUnitManufacturer_Apple = fourCharCode("appl");

constexpr AudioUnitScope kAudioUnitScope_Global = 0;
constexpr AudioUnitScope kAudioUnitScope_Input = 1;
constexpr AudioUnitScope kAudioUnitScope_Output = 2;

constexpr AudioUnitPropertyID kAudioUnitProperty_StreamFormat = 8;
constexpr AudioUnitPropertyID kAudioUnitProperty_SetRenderCallback = 23;
constexpr AudioUnitPropertyID kAudioUnitProperty_ShouldAllocateBuffer = 51;
constexpr AudioUnitPropertyID kAudioOutputUnitProperty_EnableIO = 2003;
constexpr AudioUnitPropertyID kAudioOutputUnitProperty_SetInputCallback = 2005;

constexpr uint32_t kAudioFormatLinearPCM = fourCharCode("lpcm");
constexpr uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
constexpr uint32_t kAudioFormatFlagIsPacked = 1u << 3;

struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    uint32_t mFormatID = 0;
    uint32_t mFormatFlags = 0;
    uint32_t mBytesPerPacket = 0;
    uint32_t mFramesPerPacket = 0;
    uint32_t mBytesPerFrame = 0;
    uint32_t mChannelsPerFrame = 0;
    uint32_t mBitsPerChannel = 0;
    uint32_t mReserved = 0;
};

struct AudioTimeStamp {
    double mSampleTime = 0;  // frames since the unit started
    uint64_t mHostTime = 0;  // monotonic ns
};

struct AudioBuffer {
    uint32_t mNumberChannels = 1;
    uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};

// A list of mNumberBuffers buffers; the storage holds one, the way the
// devices use it (one mono buffer).
struct AudioBufferList {
    uint32_t mNumberBuffers = 1;
    AudioBuffer mBuffers[1];
};

using AURenderCallback = OSStatus (*)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                      const AudioTimeStamp* inTimeStamp, uint32_t inBusNumber,
                                      uint32_t inNumberFrames, AudioBufferList* ioData);

struct AURenderCallbackStruct {
    AURenderCallback inputProc = nullptr;
    void* inputProcRefCon = nullptr;
};

struct AudioComponentDescription {
    uint32_t componentType = 0;
    uint32_t componentSubType = 0;
    uint32_t componentManufacturer = 0;
    uint32_t componentFlags = 0;
    uint32_t componentFlagsMask = 0;
};

class VoiceUnit;
using AudioUnit = VoiceUnit*;
using AudioComponentInstance = VoiceUnit*;
// The one component there is: the voice-processing I/O unit.
struct AudioComponentRecord;
using AudioComponent = const AudioComponentRecord*;

// Null unless the description names the voice-processing I/O unit (a zero
// field matches anything); inComponent must be null (there is one).
AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* inDesc);
OSStatus AudioComponentInstanceNew(AudioComponent inComponent, AudioComponentInstance* outInstance);
// Stops the unit first when it runs; the instance is gone afterwards.
OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance);

// Properties: EnableIO (uint32, input scope of element 1 / output scope of
// element 0), StreamFormat (AudioStreamBasicDescription, output scope of
// element 1 / input scope of element 0: 16-bit signed packed linear PCM,
// 1 channel), SetInputCallback (global scope, element 1), SetRenderCallback
// (global scope, element 0; input scope accepted too), ShouldAllocateBuffer
// (uint32, output scope of element 1). Callbacks may be changed while the
// unit runs: after the call returns the old one is not called again.
OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* inData, uint32_t inDataSize);
OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void* outData, uint32_t* ioDataSize);
OSStatus AudioUnitInitialize(AudioUnit inUnit);
OSStatus AudioUnitUninitialize(AudioUnit inUnit);
// Starts the I/O (initialising the unit when needed); the session must
// allow it (injected refusals answer !pri or what).
OSStatus AudioOutputUnitStart(AudioUnit inUnit);
// Stops the I/O; when it returns no callback of this unit runs any more
// (called from one of the unit's own callbacks it only asks the thread to
// stop).
OSStatus AudioOutputUnitStop(AudioUnit inUnit);
// Renders the recorded input of the current period (bus 1, from the input
// callback) into ioData: every buffer gets inNumberFrames frames and must
// hold that many bytes.
OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                         const AudioTimeStamp* inTimeStamp, uint32_t inOutputBusNumber,
                         uint32_t inNumberFrames, AudioBufferList* ioData);
