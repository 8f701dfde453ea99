#include "jsonapi/DriverSettingsPopupRunnable.h"

#include "base/logging/UniLogger.h"
#include "engine/media/MediaManager.h"
#include "engine/core/VorlixCore.h"

void DriverSettingsPopupRunnable::run() {
    // The camera's platform query opens its driver's dialogue where one
    // exists; Linux cameras have none and answer 0.
    if (m_core && m_core->getMediaManager()) {
        UniLogger::getLogger("VorlixCoreJSON")->debug("Video capture driver settings requested.");
        m_core->getMediaManager()->videoCapturerPlatformQuery(0);
    }
}
