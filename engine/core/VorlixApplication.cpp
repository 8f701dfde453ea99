/*
 * Implements the parts of the application base that are not pure notifications. It owns the core
 * and the two video flows, reads the command line, routes timer events to onTimer, forwards call
 * operations to the core and logs core result masks. The video flows are created in
 * parseCommandLine. stop halts them and uninitializes the core, while the destructor also releases
 * the flows and deletes the core. Every remaining notification has an empty default body here.
 */
#include "engine/core/VorlixApplication.h"

#include "base/config/UniCmdLine.h"
#include "base/logging/UniLogger.h"
#include "base/threads/UniTimer.h"
#include "engine/core/EngineEvents.h"
#include "engine/calls/LineController.h"
#include "engine/calls/LinesManager.h"
#include "engine/media/MediaManager.h"
#include "engine/config/VorlixCfgParams.h"
#include "engine/core/VorlixCore.h"
#include "engine/core/VorlixCoreResult.h"
#include "net/forward/FlManager.h"

// m_core is constructed last, following member declaration order (m_logger, m_name, m_core). It
// receives this while any derived part is not yet built.
VorlixApplication::VorlixApplication(const char* name)
    : m_logger(UniLogger::getLogger("VorlixApplication")), m_name(name), m_core(new VorlixCore(this)) {}

VorlixApplication::~VorlixApplication() {
    m_logger->info("Destroying.");
    // Each existing flow is stopped before it is released. The pointers are then cleared, so the
    // getters return null while the core is torn down.
    for (FlManager* flow : {m_localVideoFlow, m_remoteVideoFlow})
        if (flow) {
            flow->stop();
            flow->release();
        }
    m_localVideoFlow = m_remoteVideoFlow = nullptr;
    delete m_core;
    m_core = nullptr;
    m_logger->info("Application terminated.");
}

void VorlixApplication::stop() {
    // Unlike in the destructor, the flows are only stopped here, not released, so they remain
    // available through the getters.
    for (FlManager* flow : {m_localVideoFlow, m_remoteVideoFlow})
        if (flow) flow->stop();
    m_core->uninit();
    m_logger->info("Application stopped.");
}

bool VorlixApplication::parseCommandLine(int argc, const char* const* argv) {
    m_logger->debug("Commandline has %d item%s", argc, argc == 1 ? "" : "s");
    for (int i = 0; i < argc; ++i)
        m_logger->debug("  Commandline parameter #%d:\"%s\"", i, argv && argv[i] ? argv[i] : "");
    auto options = std::make_unique<UniCmdLine>();
    options->addOption("minimized", 0, "Start minimized", false);
    options->addOption("caprgb", 0, "Force capture source in RGB mode", false);
    // With no arguments or a null argv nothing is parsed, so both options read as not seen.
    if (argc > 0 && argv) options->parse(argc, argv);
    const UniCmdLine::Option* minimized = options->getOption("minimized");
    const UniCmdLine::Option* caprgb = options->getOption("caprgb");
    m_startMinimized = minimized && minimized->isSeen();
    m_forceCaptureRGB = caprgb && caprgb->isSeen();
    // Replaces the options of any earlier call.
    m_commandLine = std::move(options);
    // The flows are created only on the first call; later calls keep the existing ones.
    if (!m_localVideoFlow) m_localVideoFlow = new FlManager("local_video", 1, false);
    if (!m_remoteVideoFlow) m_remoteVideoFlow = new FlManager("remote_video", 1, false);
    return true;
}

void VorlixApplication::onEvent(EvEvent* event) {
    // Only timer events are passed on. Any other event, a null event or an event without a
    // descriptor is ignored.
    if (!event || !event->getDescriptor() || event->getDescriptor()->getId() != UniTimerEvDesc::kId) return;
    onTimer(static_cast<UniTimerEv*>(event)->getTimer());
}

int VorlixApplication::makeCall(int line, const UniStrAbstract& dialString, bool callerDisplayAbsent,
                                const UniStrAbstract& callerDisplay, const UniStrAbstract& calledDisplay,
                                const UniStrAbstract& context, const UniStrArray* channels) {
    return m_core->makeCall(line, dialString, callerDisplayAbsent, callerDisplay, calledDisplay, context, channels);
}

int VorlixApplication::dropCall(int line, int appReason) { return m_core->dropCall(line, appReason); }

int VorlixApplication::answerCall(int line) { return m_core->answerCall(line); }


void VorlixApplication::logCoreResult(uint64_t mask, UniLogger* logger) {
    if (!logger) return;
    // The high 32 bits are printed first, so mask 0x100000002 logs as 0000000100000002.
    logger->debug("Core result mask %08x%08x", static_cast<unsigned>(mask >> 32), static_cast<unsigned>(mask));
    if (mask == 0) return;
    logger->debug("Core result mask detail:");
    // Each set bit is named on its own line, so mask 5 logs the names of bits 1 and 4.
    for (int bit = 0; bit < 64; ++bit) {
        const uint64_t b = uint64_t{1} << bit;
        if (mask & b) logger->debug("  - %s", getCoreResultName(b));
    }
}

// These default handlers ignore their notifications; onRawPublish answers false, meaning the
// publish was not taken.
void VorlixApplication::onRedirectRequest(int, const UniStr&, const UniStrArray&, int, int) {}
void VorlixApplication::onPresEntry(const UniStr&, int) {}
void VorlixApplication::onConferenceMetadata(int, bool, const UniStr&) {}
void VorlixApplication::onCallOnHold(int, bool) {}
void VorlixApplication::onCameraPrivacyMode(int) {}
void VorlixApplication::onCredentialsRequest(EndpointHandler*, const UniStr&) {}
void VorlixApplication::onPXSCredentialsInvalid(int, bool, int, const UniStr&, const UniStr&, const UniStr&) {}
void VorlixApplication::onPXSServerConnectionFailure(int, bool, int) {}
void VorlixApplication::onTimer(UniTimer*) {}
void VorlixApplication::onShareTypeChanged(int, int, bool) {}
void VorlixApplication::onInstantMessage(const UniStr&, const UniStr&, const UniStr&, const UniStr&, const UniStr&) {}
bool VorlixApplication::onRawPublish(int, const UniStr&, const UniStr&, int) { return false; }
void VorlixApplication::onUpdateProgress(int64_t, int64_t) {}
void VorlixApplication::onMicSignalPower(int) {}
void VorlixApplication::onMicLevel(int) {}
void VorlixApplication::onMicMuted(bool) {}
void VorlixApplication::onSpeakerMuted(bool) {}
void VorlixApplication::onSpeakerLevel(int) {}
void VorlixApplication::onMicBoost(int) {}
void VorlixApplication::onMicLevelRange(int, int, int) {}
void VorlixApplication::onSpeakerLevelRange(int, int, int) {}
void VorlixApplication::onMicBoostRange(int, int, int) {}
void VorlixApplication::onMediaEncryption(int, int, int, int) {}
void VorlixApplication::onDevicesChanged(int) {}
void VorlixApplication::onRecordedCallWorkerStatus(int, int, int64_t, int64_t) {}
void VorlixApplication::onRecordingCall(int, int) {}
void VorlixApplication::onExternalCommandLine(const UniStr&) {}
void VorlixApplication::onUpdateReady(const UniStr&) {}
void VorlixApplication::onH239Stream(int, bool) {}
void VorlixApplication::notifyTransferRequest(int, TlcCall*, const UniStr&, const UniStr&) {}
void VorlixApplication::notifyCallConnected(int, bool) {}
void VorlixApplication::notifyDecoderResolution(int, int, int) {}
