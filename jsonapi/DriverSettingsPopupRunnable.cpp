#include "jsonapi/DriverSettingsPopupRunnable.h"

#include "base/UniLogger.h"
#include "engine/VorlixCore.h"

void DriverSettingsPopupRunnable::run() {
    // The media manager has no capture device with a settings dialogue on
    // this platform; the request is only recorded.
    if (m_core && m_core->getMediaManager())
        UniLogger::getLogger("VorlixCoreJSON")->debug("Video capture driver settings requested.");
}
