#pragma once

#include "engine/VorlixApplication.h"

class VorlixCoreJSON;

// The application object of the JSON front end: owns the core and will
// turn engine notifications into JSON events. Until those events exist the
// notifications are taken and dropped.
class VorlixApplicationJSON : public VorlixApplication {
public:
    VorlixApplicationJSON(const char* name, VorlixCoreJSON* frontEnd);
    // Stops the core first, so that no notification arrives mid-destruction.
    ~VorlixApplicationJSON() override;

    void onCallEvent(int line, int event, int detail) override;
    void onEndpointEvent(int status, int subtype, int protocol, const UniIPAndPort* server,
                         const UniStr& verbose) override;

    VorlixCoreJSON* getFrontEnd() const noexcept { return m_frontEnd; }

private:
    VorlixCoreJSON* m_frontEnd;
};
