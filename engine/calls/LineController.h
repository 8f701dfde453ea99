#pragma once

#include <atomic>
#include <string>

#include "base/core/ReferencedObject.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"

class CallHandler;
class LinesManager;
class TlcCall;
class UniLogger;
class VorlixCore;

// One line: the unit of one conversation as the user sees it. It holds up
// to three call controllers: the primary call, a call that carries a local
// transfer and an incoming call that replaces the primary. The slots do not
// own: a controller holds itself until its call's IDLE and then gives its
// slot back (releaseCallHandler).
//
// Every slot operation takes the line's recursive lock; the lines manager's
// lock is taken before a line's, never after. The core and the application
// are told about a deallocation only after the line lock is dropped: what
// they do may look at every line.
class LineController : public ReferencedObject {
public:
    enum AppShareType { SHARE_NONE = 0, SHARE_VIDEOSHARE = 1, SHARE_H239 = 2 };

    LineController(int index, LinesManager* manager, VorlixCore* core);

    int getIndex() const { return m_index; }
    // With a reference, or null.
    UniRef<CallHandler> getPrimaryCallHandler();
    UniRef<CallHandler> getTransferringCallHandler();
    UniRef<CallHandler> getReplacingCallHandler();
    // Whether the primary slot is busy; reads no lock.
    bool hasPrimary();
    // Whether a slot holds a controller of call.
    bool hasCall(TlcCall* call);

    bool allocatePrimaryCall(TlcCall* call);
    // Clears the primary slot and reports TERMINATED (detail 22 when
    // replaced). Call it without any line or lines lock held.
    void deallocate(bool replaced);
    // The two halves of deallocate, for a caller that must clear the slot
    // under its own lock: whether the slot was busy; then, with no lock
    // held, the report (TERMINATED only when cleared).
    bool takePrimary();
    void reportDeallocated(bool cleared, bool replaced);
    void releaseCallHandler(CallHandler* handler);
    bool allocateTransferringCall(TlcCall* call);
    bool allocateReplacingCall(TlcCall* call);
    bool allocateRedirectedCall(TlcCall* call);
    void onTransferCompleted(TlcCall* call, const std::string& verbose);
    void onReplaceCompleted(TlcCall* call, const std::string& verbose);

    // Application sharing, stored for the application object.
    void setSharedWindow(const UniStr& id);
    UniStr getSharedWindow();
    void setFullscreen(bool on);
    bool isFullscreen();
    void setAppShareType(int type);
    int getAppShareType();
    void setSharingOption(bool on);
    bool getSharingOption();

    VorlixCore* getCore() const { return m_core; }
    void detachManager() { m_manager = nullptr; }

protected:
    ~LineController() override;

private:
    // A new controller for call on this line (its own reference).
    CallHandler* newHandler(TlcCall* call);
    void startAudioPipeMeasures();
    void setPrimary(CallHandler* handler);

    const int m_index;
    // Cleared when the manager goes while a call still holds the line.
    std::atomic<LinesManager*> m_manager;
    VorlixCore* m_core;       // not owned
    UniLogger* m_logger;
    UniMutex m_lock;
    CallHandler* m_primary = nullptr;
    CallHandler* m_transferring = nullptr;
    CallHandler* m_replacing = nullptr;
    std::atomic<bool> m_busy{false};
    UniStr m_sharedWindow;
    bool m_fullscreen = false;
    int m_appShareType = SHARE_NONE;
    bool m_sharingOption = true;
};
