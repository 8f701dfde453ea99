/*
 * Shared plumbing for the bitrate controllers: the input and output records render themselves as
 * log text, and the base class keeps a name, a logger, a video share and a listener. onInput logs
 * the input at debug level and hands it to the subclass's rateControl, which may call sendOutput
 * to pass a decision to the registered listener. With no listener set, sendOutput drops the
 * decision without logging. The packet hooks accept every packet, ignore it and return 0.
 */
#include "telephony/zones/AIBC.h"

#include "base/logging/UniLogger.h"

std::string AIBC_Input::toString() const {
    // The call totals are always printed; each medium prints its stats' received bitrate only
    // while active, else an INACTIVE marker.
    std::string s = "bitrateCallRX(Max=" + std::to_string(callMaxRx) + ", Cur=" + std::to_string(callCurRx) + "), ";
    if (audioActive)
        s += "bitrateAudioRX(Max=" + std::to_string(audioMaxRx) +
             ", Cur=" + std::to_string(audioStats.getReceivedBitrate()) + "), ";
    else
        s += "audio INACTIVE, ";
    if (videoActive)
        s += "bitrateVideoRX(Max=" + std::to_string(videoMaxRx) +
             ", Cur=" + std::to_string(videoStats.getReceivedBitrate()) + "), ";
    else
        s += "video INACTIVE, ";
    if (h239Active)
        s += "bitrateVideo(Max=" + std::to_string(h239MaxRx) + ", Cur=" + std::to_string(h239Stats.getReceivedBitrate()) +
             "), ";
    else
        s += "videoH239 INACTIVE";
    return s;
}

std::string AIBC_Output::toString() const {
    return "bitrateVideoRX=" + std::to_string(bitrateVideoRX) + ", bitrateVideoH239RX=" +
           std::to_string(bitrateVideoH239RX);
}

AIBC_Abstract::AIBC_Abstract(const char* name, UniLogger* logger)
    : m_name(name ? name : ""), m_log(logger ? logger : UniLogger::getLogger("AIBC")) {}

std::string AIBC_Abstract::describe() const { return std::string("AIBC_Input[") + m_name.c_str() + "]"; }

void AIBC_Abstract::setVideoSharePercent(int percent) {
    // Out-of-range values fall back to 50, not to the initial 30: 95 yields 50 while 90 is kept.
    m_videoSharePercent = (percent >= 10 && percent <= 90) ? percent : 50;
}

int AIBC_Abstract::onRtpPacket(int, RtpSession*, PacketRtp*, uint32_t) { return 0; }
int AIBC_Abstract::onRtcpPacket(int, RtpSession*, PacketRtcp*, uint32_t) { return 0; }

void AIBC_Abstract::onInput(const AIBC_Input& input) {
    if (m_log->isDebugEnabled()) m_log->debug("Received input AIBC_Input[%s]", input.toString().c_str());
    rateControl(input);
}

void AIBC_Abstract::sendOutput(const AIBC_Output& output, int requested) {
    if (!m_listener) return;
    m_listener->onBitrateChangeRequest(output, requested);
    // Logged only after a listener took the request, so dropped decisions leave no info line.
    m_log->info("Sending bitrate change request AIBC_Output[%s]", output.toString().c_str());
}
