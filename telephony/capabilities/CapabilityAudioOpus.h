#pragma once

#include "telephony/capabilities/CapabilityAudio.h"

// Opus with the eleven fmtp parameters of its SDP description. Each is -1
// (absent) until set; an absent parameter stands for its value when absent
// (maxplaybackrate 48000, maxptime 120, ptime 20 ...) wherever a value is
// needed, and is neither written to JSON nor checked by isUsable.
//
// Skip bits, in parameter order from 0x100000 (maxplaybackrate) to
// 0x40000000 (usedtx). A larger value offers more, except for minptime.
class CapabilityAudioOpus : public CapabilityAudio {
public:
    enum Parameter : int {
        MAXPLAYBACKRATE = 0,
        SPROP_MAXCAPTURERATE,
        MAXPTIME,
        PTIME,
        MINPTIME,
        MAXAVERAGEBITRATE,
        STEREO,
        SPROP_STEREO,
        CBR,
        USEINBANDFEC,
        USEDTX,
        PARAMETER_COUNT,
    };
    static constexpr int ABSENT = -1;
    static constexpr uint32_t kFirstSkipBit = 0x100000;

    CapabilityAudioOpus();

    CapabilityAudioOpus* clone() const override;
    void copyTo(Capability* target) const override;
    // maxaveragebitrate / 100; 60 (6 kbit/s).
    int getMaxBitrate() const override;
    int getMinBitrate() const override { return 60; }
    // Header overhead per packet of ptime milliseconds (20 when absent or
    // below 1).
    int getOverheadBitrate(int kind, int bitrate) const override;
    void toJSON(JSON_object& out) const override;
    // Starts from all parameters absent: what the object does not hold is
    // absent afterwards.
    void fromJSON(const JSON_object& in) override;
    int compare(const Capability* other, uint64_t skip) const override;
    // Every present, unskipped parameter must lie in its range.
    bool isUsable(uint64_t skip) const override;
    // A parameter that either side has becomes the smaller of the two.
    void intersect(const Capability* other, uint64_t skip) override;
    int getFramesPerSecond() const override { return 400; }

    // Value in use: the stored one, or the value when absent.
    int getMaxPlaybackRate() const { return getParameter(MAXPLAYBACKRATE); }
    int getSpropMaxCaptureRate() const { return getParameter(SPROP_MAXCAPTURERATE); }
    int getMaxPtime() const { return getParameter(MAXPTIME); }
    int getPtime() const { return getParameter(PTIME); }
    int getMinPtime() const { return getParameter(MINPTIME); }
    int getMaxAverageBitrate() const { return getParameter(MAXAVERAGEBITRATE); }
    int getStereo() const { return getParameter(STEREO); }
    int getSpropStereo() const { return getParameter(SPROP_STEREO); }
    int getCbr() const { return getParameter(CBR); }
    int getUseInbandFec() const { return getParameter(USEINBANDFEC); }
    int getUseDtx() const { return getParameter(USEDTX); }

    // Stored value, -1 when absent.
    int getMaxPlaybackRateValue() const { return getParameterValue(MAXPLAYBACKRATE); }
    int getSpropMaxCaptureRateValue() const { return getParameterValue(SPROP_MAXCAPTURERATE); }
    int getMaxPtimeValue() const { return getParameterValue(MAXPTIME); }
    int getPtimeValue() const { return getParameterValue(PTIME); }
    int getMinPtimeValue() const { return getParameterValue(MINPTIME); }
    int getMaxAverageBitrateValue() const { return getParameterValue(MAXAVERAGEBITRATE); }
    int getStereoValue() const { return getParameterValue(STEREO); }
    int getSpropStereoValue() const { return getParameterValue(SPROP_STEREO); }
    int getCbrValue() const { return getParameterValue(CBR); }
    int getUseInbandFecValue() const { return getParameterValue(USEINBANDFEC); }
    int getUseDtxValue() const { return getParameterValue(USEDTX); }

    // -1 makes a parameter absent again.
    void setMaxPlaybackRate(int v) { setParameter(MAXPLAYBACKRATE, v); }
    void setSpropMaxCaptureRate(int v) { setParameter(SPROP_MAXCAPTURERATE, v); }
    void setMaxPtime(int v) { setParameter(MAXPTIME, v); }
    void setPtime(int v) { setParameter(PTIME, v); }
    void setMinPtime(int v) { setParameter(MINPTIME, v); }
    void setMaxAverageBitrate(int v) { setParameter(MAXAVERAGEBITRATE, v); }
    void setStereo(int v) { setParameter(STEREO, v); }
    void setSpropStereo(int v) { setParameter(SPROP_STEREO, v); }
    void setCbr(int v) { setParameter(CBR, v); }
    void setUseInbandFec(int v) { setParameter(USEINBANDFEC, v); }
    void setUseDtx(int v) { setParameter(USEDTX, v); }

    // All eleven parameters absent.
    void resetParameters();

    // Indexed forms of the above; an index outside the table gives -1 and
    // sets nothing.
    int getParameter(int index) const;
    int getParameterValue(int index) const;
    void setParameter(int index, int value);
    // The value an absent parameter stands for, its JSON key and its SDP
    // fmtp name.
    static int getAbsentValue(int index);
    static const char* getJSONKey(int index);
    static const char* getSdpName(int index);

private:
    int32_t m_params[PARAMETER_COUNT];
};
