// The core's side of call recording and of the recorded calls.
#include <mutex>

#include "base/logging/UniLogger.h"
#include "engine/calls/CallHandler.h"
#include "engine/recording/RecordedCall.h"
#include "engine/recording/RecordedCallList.h"
#include "engine/recording/RecordedCallWorker.h"
#include "engine/core/VorlixApplication.h"
#include "engine/core/VorlixCore.h"

// Returns 1 when the call handler accepted a new recording, and 0 when the line has no call or the
// handler refused it. Each start takes a freshly named recording from createRecordedCall.
int VorlixCore::startRecordingCall(int line) {
    UniRef<CallHandler> h = getCallHandler(line);
    if (!h) {
        m_logger->warn("Cannot start call recording on line[%d], no call is present.", line);
        return 0;
    }
    UniRef<RecordedCall> recording(createRecordedCall());
    return h->startRecording(recording.get()) ? 1 : 0;
}

int VorlixCore::stopRecordingCall(int line) {
    UniRef<CallHandler> h = getCallHandler(line);
    if (!h) return 0;
    h->stopRecording();
    return 1;
}

// Hands out a reference taken under m_recordingsLock, so the caller keeps the list even if
// releaseRecordedCalls empties the member meanwhile.
UniRef<RecordedCallList> VorlixCore::getRecordedCallList() const {
    std::lock_guard<std::mutex> g(m_recordingsLock);
    return m_recordedCalls;
}

// Searches by worker id, unlike getRecordedCallWorkerId, which searches by recorded call id.
// Returns nullptr when no registered worker matches.
UniRef<RecordedCallWorker> VorlixCore::findRecordedCallWorker(int workerId) {
    std::lock_guard<std::mutex> g(m_recordingsLock);
    for (const auto& [recordedCallId, w] : m_recordedCallWorkers)
        if (w->getId() == workerId) return w;
    return nullptr;
}

int VorlixCore::startPlaybackRecordedCall(int recordedCallId) {
    return startRecordedCallWorker(recordedCallId, false, UniStr());
}

int VorlixCore::startTranscodingRecordedCall(int recordedCallId, const UniStrAbstract& target) {
    return startRecordedCallWorker(recordedCallId, true, target);
}

// Returns the worker id on success, -1 when there is no list or the key is not a recorded call,
// and otherwise the worker's error code.
int VorlixCore::startRecordedCallWorker(int recordedCallId, bool transcoding, const UniStrAbstract& target) {
    UniRef<RecordedCallList> list = getRecordedCallList();
    if (!list) return -1;
    UniRecord* row = list->findByKey(recordedCallId);
    auto* recording = dynamic_cast<RecordedCall*>(row);
    if (!recording) {
        if (row) row->release();
        return -1;
    }
    UniRef<RecordedCallWorker> worker(transcoding ? new RecordedCallWorker(this, recording, target)
                                                  : new RecordedCallWorker(this, recording));
    // The row is released only after the worker has been built from it.
    row->release();
    // The worker is registered before the application hears status 1, so findRecordedCallWorker
    // can already find it during that callback.
    if (worker->start()) {
        {
            std::lock_guard<std::mutex> g(m_recordingsLock);
            m_recordedCallWorkers.emplace_back(recordedCallId, worker);
        }
        if (m_application && !m_stopping) m_application->onRecordedCallWorkerStatus(worker->getId(), 1, 0, 0);
        return worker->getId();
    }
    const int error = worker->getErrorCode();
    const int id = worker->getId();
    worker.reset();
    // Only a failed playback is reported to the application, with status 4 and the error. A failed
    // transcoding only returns the error.
    if (!transcoding && m_application && !m_stopping) m_application->onRecordedCallWorkerStatus(id, 4, error, 0);
    return error;
}

int VorlixCore::getRecordedCallWorkerId(int recordedCallId) {
    std::lock_guard<std::mutex> g(m_recordingsLock);
    for (const auto& [id, w] : m_recordedCallWorkers)
        if (id == recordedCallId) return w->getId();
    return -1;
}

int VorlixCore::stopRecordedCallWorker(int workerId) {
    UniRef<RecordedCallWorker> worker = findRecordedCallWorker(workerId);
    return worker ? worker->stop() : 0;
}

// Both the list and the workers are moved out under the lock, and the workers are stopped outside
// it. The list reference is dropped when the function returns.
void VorlixCore::releaseRecordedCalls() {
    UniRef<RecordedCallList> list;
    std::vector<std::pair<int, UniRef<RecordedCallWorker>>> workers;
    {
        std::lock_guard<std::mutex> g(m_recordingsLock);
        list = std::move(m_recordedCalls);
        workers.swap(m_recordedCallWorkers);
    }
    for (auto& [id, worker] : workers) worker->stop();
}
