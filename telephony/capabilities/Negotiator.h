#pragma once

#include <cstdint>

#include "base/core/ReferencedObject.h"
#include "base/core/UniRef.h"
#include "telephony/capabilities/CapDescriptors.h"
#include "telephony/capabilities/Capability.h"

class UniLogger;

// Decides what a call sends and announces what it can receive. Built per
// call with the bandwidths and classes the engine allows; it builds the
// local (receive) descriptors, walks a fixed ladder of audio and video class
// pairs to choose the output capabilities from the remote descriptors, and
// chooses the presentation (H.239) output.
//
// Bandwidths are in units of 100 bit/s ("Hbps") throughout. The log lines
// are the trace a support engineer reads after a failed call: their texts
// are fixed. The capabilities written to the outs of the matching
// operations are the remote descriptors' own objects (no reference added):
// the caller keeps the descriptors alive while it uses them.
//
// No lock: a negotiator is used by its call's thread (and by the endpoint
// thread while the call is created).
class Negotiator : public ReferencedObject {
public:
    // Negotiation flags.
    static constexpr uint32_t FLAG_DEFAULT_OPTIONS = 0x1;   // local options at class defaults
    static constexpr uint32_t FLAG_H263_BASELINE_OUT = 0x2; // H.263 output forced to level 1
    static constexpr uint32_t FLAG_ADD_H263_BASELINE = 0x4; // level-1 H.263 beside a richer one
    static constexpr uint32_t FLAG_STRICT_H263 = 0x8;       // no H.263 of level 2+ out, except H.323
    static constexpr uint32_t FLAG_SINGLE_G729 = 0x40;      // one G.729 (annex A) instead of four

    Negotiator(int endpointType, int protocol, int totalInputBW, int totalOutputBW, int32_t capClassesRx,
               int32_t capClassesTx, uint32_t negFlags, int32_t videoFormatsRx, int32_t videoFormatsTx);
    ~Negotiator() override;
    Negotiator(const Negotiator&) = delete;
    Negotiator& operator=(const Negotiator&) = delete;

    virtual void setTotalInputBW(int bw);
    virtual void setTotalOutputBW(int bw);
    // The smaller of bw and the output bandwidth given at creation.
    virtual void limitTotalOutputBW(int bw);
    virtual int32_t getVideoFormatsRx() const { return m_videoFormatsRx; }
    virtual int32_t getVideoFormatsTx() const { return m_videoFormatsTx; }
    virtual int getEndpointType() const { return m_endpointType; }
    virtual int getTotalInputBW() const { return m_totalInputBW; }
    virtual int getTotalOutputBW() const { return m_totalOutputBW; }
    // The bandwidth the matching rules use.
    virtual int getAvailableInputBW() const { return getTotalInputBW(); }
    virtual int getAvailableOutputBW() const { return getTotalOutputBW(); }
    virtual int32_t getCapClassesRx() const { return m_capClassesRx; }
    virtual int32_t getCapClassesTx() const { return m_capClassesTx; }
    virtual bool canSendAudio() const;
    virtual bool canSendVideo() const;
    virtual bool canSendH239Video() const;
    virtual bool canSendData() const;
    virtual bool canReceiveAudio() const;
    virtual bool canReceiveVideo() const;
    virtual bool canReceiveH239Video() const;
    virtual bool canReceiveData() const;

    // Chooses the audio, video (and data) output from the remote
    // descriptors along the preference ladder. A null out is not asked
    // for. False without descriptors or when nothing fits.
    virtual bool negotiateOutput(const CapDescriptors* remote, Capability** audioOut, Capability** videoOut,
                                 Capability** dataOut);
    // Chooses the presentation output among the remote H.239 video
    // capabilities; false when none qualifies.
    virtual bool matchH239(const CapDescriptors* remote, Capability** videoOut);
    // One try: the first descriptor that offers what classMask allows.
    virtual bool matchOutChannelCaps(const CapDescriptors* remote, int32_t classMask, int32_t videoFormatMask,
                                     Capability** audioOut, Capability** videoOut, Capability** dataOut);

    void setH239ReceiveParameters(int32_t classes, int32_t formats);
    void setH239TransmitParameters(int32_t classes, int32_t minFormat);
    // The flat list of what this endpoint can receive: one descriptor named
    // "Local " and the protocol name, with the sets audio, video, H.239
    // video, H.224, user input and control (the non-empty ones).
    UniRef<CapDescriptors> createLocalCapDescriptors();

    // Values the engine's controller sets after creation.
    void setFrameRateH261(double fps) { m_frameRateH261 = fps; }
    void setFrameRateH263(double fps) { m_frameRateH263 = fps; }
    void setFrameRateH264(double fps) { m_frameRateH264 = fps; }
    void setFrameRateVP8(double fps) { m_frameRateVP8 = fps; }
    double getFrameRateH261() const { return m_frameRateH261; }
    double getFrameRateH263() const { return m_frameRateH263; }
    double getFrameRateH264() const { return m_frameRateH264; }
    double getFrameRateVP8() const { return m_frameRateVP8; }
    // MaxMBPS of local H.264 capabilities when 0 or more.
    void setH264MaxMBPS(int mbps) { m_h264MaxMBPS = mbps; }
    int getH264MaxMBPS() const { return m_h264MaxMBPS; }
    // Upper limit of the MaxFS of local H.264 capabilities when above 0.
    void setH264MaxFS(int macroblocks) { m_h264MaxFS = macroblocks; }
    int getH264MaxFS() const { return m_h264MaxFS; }
    // The engine's own values (two macroblock-rate limits and one more);
    // the negotiator keeps them and does not use them.
    void setEngineValue(int index, int value);
    int getEngineValue(int index) const;

    int getProtocol() const { return m_protocol; }
    uint32_t getNegotiationFlags() const { return m_negFlags; }
    int32_t getCapClassesRxH239() const { return m_capClassesRxH239; }
    int32_t getCapClassesTxH239() const { return m_capClassesTxH239; }
    int32_t getVideoFormatsRxH239() const { return m_videoFormatsRxH239; }
    int32_t getMinVideoFormatTxH239() const { return m_minVideoFormatTxH239; }

    // Minimum input bandwidth of a local capability of the class.
    static int getDefaultMinBandwidth(int32_t capClass);

private:
    // One try of the ladder, made only when every class is a transmit class.
    bool tryClasses(const CapDescriptors* remote, int32_t classes, Capability** audioOut, Capability** videoOut,
                    Capability** dataOut);
    // Steps 5 and 6 of the ladder: a pair with a high-rate audio that is
    // discarded when the remote video bitrate is too low for it.
    enum class HighRateResult { MATCHED, DISCARDED, FAILED };
    HighRateResult tryHighRateAudio(const CapDescriptors* remote, int32_t audioClass, const char* name, int available,
                                    Capability** audioOut, Capability** videoOut, Capability** dataOut);
    bool negotiateAudioOnly(const CapDescriptors* remote, int available, Capability** audioOut,
                            Capability** videoOut, Capability** dataOut);
    bool negotiateAudioVideo(const CapDescriptors* remote, int available, Capability** audioOut,
                             Capability** videoOut, Capability** dataOut);
    // Builds one local capability, or none when the class is masked out,
    // the input bandwidth is too low or the class has no object.
    UniRef<Capability> createLocalCap(int32_t capClass, int32_t mask, int minBandwidth, int32_t formats,
                                      int inputBW);
    void buildLocalCap(Capability& cap, int32_t formats, int inputBW);
    int mpiForFrameRate(double fps) const;
    UniStr traceText(const Capability* cap) const;
    void logMatch(const Capability* audio, const Capability* video, const Capability* data) const;

    int m_initialTotalInputBW;
    int m_initialTotalOutputBW;
    int m_totalInputBW;
    int m_totalOutputBW;
    int32_t m_capClassesRx;
    int32_t m_capClassesTx;
    uint32_t m_negFlags;
    int32_t m_videoFormatsRx;
    int32_t m_videoFormatsTx;
    int32_t m_capClassesRxH239 = 0;
    int32_t m_capClassesTxH239 = 0;
    int32_t m_videoFormatsRxH239 = 0;
    int32_t m_minVideoFormatTxH239 = 0;
    int m_engineValues[3] = {-1, -1, -1};
    int m_h264MaxMBPS = -1;
    double m_frameRateH261 = 30.0;
    double m_frameRateH263 = 30.0;
    double m_frameRateH264 = 30.0;
    double m_frameRateVP8 = 30.0;
    int m_h264MaxFS = -1;
    int m_endpointType;
    int m_protocol;
    UniLogger* m_log;
};
