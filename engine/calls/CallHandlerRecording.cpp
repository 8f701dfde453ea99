// The call controller's recording of its call and the call's chat log.
#include "base/streams/FileStream.h"
#include "base/time/UniDate.h"
#include "base/logging/UniLogger.h"
#include "codec/zid/PacketZIDWriterV3.h"
#include "engine/calls/CallHandler.h"
#include "engine/logs/ChatLogger.h"
#include "engine/media/MediumHandler.h"
#include "engine/media/MediumHandlerA.h"
#include "engine/media/MediumHandlerV.h"
#include "engine/recording/RecordedCall.h"
#include "engine/recording/RecordedCallList.h"
#include "engine/core/VorlixApplication.h"
#include "engine/core/VorlixCore.h"
#include "telephony/call/TlcCall.h"
#include "telephony/call/TlcMedium.h"

// Makes this recording the current one, first stopping and saving any other. Passing the current
// recording again skips that, but still requests fast updates and notifies the application.
// Returns false only for a null recording or no call. stopRecording is entered with
// m_recordingLock held and takes it again.
bool CallHandler::startRecording(RecordedCall* recording) {
    if (!recording || !getTlcCall()) return false;
    // A recorded-call list that has not been loaded is loaded synchronously first.
    if (UniRef<RecordedCallList> list = m_core->getRecordedCallList())
        if (list->getState() == RecordedCallList::STATE_NOT_LOADED) list->loadSync(RecordedCallList::kCommandRead);
    {
        UniLockGuard<UniMutex> g(m_recordingLock);
        if (m_recording.get() != recording) {
            stopRecording();
            fillRecordingInfo(recording);
            recording->saveInfo();
            m_recording = uniRetain(recording);
            m_recordingActive = true;
        }
    }
    m_logger->info("%s: Call recording started for %s.", getLogName().c_str(),
                   recording->getQuotedFileName().c_str());
    // Both directions of the recording start with a complete picture.
    for (const UniRef<MediumHandler>& h : {getMediumHandlerV(), getMediumHandlerH239()}) {
        auto* video = dynamic_cast<MediumHandlerV*>(h.get());
        TlcMedium* medium = video ? video->getMedium() : nullptr;
        if (!medium) continue;
        const uint32_t direction = medium->getDirection();
        // Received video asks the far end for a fast update; sent video makes the local encoder
        // produce one.
        if (direction & TLC_MEDIUM_DIR_RX) video->requestFastUpdate();
        if (direction & TLC_MEDIUM_DIR_TX) video->onFastUpdateRequest();
    }
    logRecordingState();
    // The application hears 0 on start and 2 on stop for this line, unless the core is stopping.
    if (VorlixApplication* app = m_core->getApplication())
        if (!m_core->isStopping()) app->onRecordingCall(0, getLineIndex());
    return true;
}

// Does nothing without a current recording. The end date, saved info, list entry and writer
// release all happen under the lock; the list reload and notification follow outside it.
void CallHandler::stopRecording() {
    UniStr name;
    {
        UniLockGuard<UniMutex> g(m_recordingLock);
        if (!m_recording) return;
        m_recording->setEndDate(UniDate(true));
        name = m_recording->getQuotedFileName();
        m_recording->saveInfo();
        if (UniRef<RecordedCallList> list = m_core->getRecordedCallList()) list->addRecordedCall(m_recording.get());
        m_recording.reset();
        m_recordingActive = false;
        // Releasing a writer closes its file.
        for (UniRef<PacketZIDWriterV3>& writer : m_recordingWriters) writer.reset();
    }
    m_logger->info("%s: Call recording stopped for %s.", getLogName().c_str(), name.c_str());
    logRecordingState();
    if (UniRef<RecordedCallList> list = m_core->getRecordedCallList()) list->reloadIfLoaded();
    if (VorlixApplication* app = m_core->getApplication())
        if (!m_core->isStopping()) app->onRecordingCall(2, getLineIndex());
}

UniRef<RecordedCall> CallHandler::getRecordedCall() const {
    UniLockGuard<UniMutex> g(m_recordingLock);
    return m_recording;
}

UniRef<PacketZIDWriterV3> CallHandler::getRecordingWriter(int stream) {
    // While nothing records, the atomic flag returns at once without the lock. The check under the
    // lock covers a stop in between.
    if (!m_recordingActive.load()) return nullptr;
    UniLockGuard<UniMutex> g(m_recordingLock);
    if (!m_recording) return nullptr;
    UniRef<PacketZIDWriterV3>& writer = m_recordingWriters[stream];
    // A stream's writer is created on first use, appending to that stream's file, and kept until
    // stopRecording releases it.
    if (!writer) {
        // The controller's stream order is the recording's.
        const UniStr path = m_recording->getStreamFile(stream).getFullPath();
        UniRef<WriterFile> file(new WriterFile(path.c_str(), WriterFile::MODE_APPEND));
        writer.reset(new PacketZIDWriterV3(file.get(), kRecorderTag));
    }
    return writer;
}

UniRef<PacketZIDWriterV3> CallHandler::getRecordingWriterAudioIn() { return getRecordingWriter(REC_AI); }
UniRef<PacketZIDWriterV3> CallHandler::getRecordingWriterAudioOut() { return getRecordingWriter(REC_AO); }
UniRef<PacketZIDWriterV3> CallHandler::getRecordingWriterVideoIn() { return getRecordingWriter(REC_VI); }
UniRef<PacketZIDWriterV3> CallHandler::getRecordingWriterVideoOut() { return getRecordingWriter(REC_VO); }
UniRef<PacketZIDWriterV3> CallHandler::getRecordingWriterH239In() { return getRecordingWriter(REC_H239I); }
UniRef<PacketZIDWriterV3> CallHandler::getRecordingWriterH239Out() { return getRecordingWriter(REC_H239O); }

void CallHandler::fillRecordingInfo(RecordedCall* recording) {
    if (!recording) return;
    // A start date already set is kept.
    if (!recording->getStartDate().isValid()) recording->setStartDate(UniDate(true));
    // Incoming calls skip the remote party text and use the remote URI. The name becomes Unknown
    // when both are empty.
    UniStr party = m_incoming ? UniStr() : getRemotePartyText();
    if (party.isEmpty()) party = getRemoteURI();
    recording->setName(party.isEmpty() ? UniStr("Unknown") : party);
    recording->setRemoteParty(party);
    recording->setLocalParty(getLocalURI());
    UniStr endpoint = getRemoteProductId();
    const UniStr version = getRemoteVersionId();
    // Product and version are joined by one space; with no version the product id stands alone.
    if (!version.isEmpty()) endpoint = UniStr((std::string(endpoint.c_str()) + " " + version.c_str()).c_str());
    recording->setRemoteEndpoint(endpoint);
}

// The recording indicator is updated only on a video handler that is sending.
void CallHandler::logRecordingState() {
    UniLockGuard<UniMutex> g(m_statsLock);
    UniRef<MediumHandlerA> audio = getMediumHandlerA();
    UniRef<MediumHandler> video = getMediumHandlerV();
    const bool audioTx = audio && audio->isSending();
    const bool videoTx = video && video->isSending();
    const bool recording = m_recordingActive.load();
    m_logger->debug("Call is %sbeing recorded. Audio TX: %s. Video TX: %s.", recording ? "" : "not ",
                    audioTx ? "enabled" : "disabled", videoTx ? "enabled" : "disabled");
    if (videoTx)
        if (auto* v = dynamic_cast<MediumHandlerV*>(video.get())) v->setRecordingIndicator(recording);
}

UniRef<ChatLogger> CallHandler::getChatLogger() const {
    std::lock_guard<std::mutex> g(m_chatLock);
    return m_chatLog;
}

// The log is built outside the lock. If another thread stored one meanwhile, that one is kept and
// this one is dropped.
void CallHandler::openChatLog() {
    if (getChatLogger()) return;
    UniRef<RecordedCall> record(m_core->createRecordedCall());
    if (!record) return;
    fillRecordingInfo(record.get());
    UniRef<ChatLogger> log(new ChatLogger(m_core, false, record.get()));
    std::lock_guard<std::mutex> g(m_chatLock);
    if (!m_chatLog) m_chatLog = std::move(log);
}

void CallHandler::releaseChatLog() {
    UniRef<ChatLogger> log;
    {
        std::lock_guard<std::mutex> g(m_chatLock);
        log = std::move(m_chatLog);
    }
    // The recorded-call list is reloaded only when the released log held messages.
    const bool hadMessages = log && log->size() > 0;
    log.reset();
    if (hadMessages)
        if (UniRef<RecordedCallList> list = m_core->getRecordedCallList()) list->reloadIfLoaded();
}
