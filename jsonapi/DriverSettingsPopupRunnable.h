#pragma once

#include "base/threads/Runnable.h"

class VorlixCore;

// Opens the current camera's driver-settings dialogue off the caller's
// thread. Linux cameras have no such dialogue: the run only asks for it.
class DriverSettingsPopupRunnable : public Runnable {
public:
    explicit DriverSettingsPopupRunnable(VorlixCore* core) noexcept : m_core(core) {}
    void run() override;

private:
    VorlixCore* m_core;
};
