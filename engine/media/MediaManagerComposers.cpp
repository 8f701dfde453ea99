// The media manager's composer factory, used by the video routing engine.
#include "base/logging/UniLogger.h"
#include "engine/media/MediaManager.h"
#include "engine/platform/EnginePlatformFactory.h"
#include "media/VideoComposerSW.h"

// A null name becomes an empty string, so the factories and the three log lines below always get a
// valid string.
UniRef<VideoComposer> MediaManager::createVideoComposer(const char* name, int composerClass) {
    const char* safeName = name ? name : "";
    // The type name is used only in the log lines.
    const char* typeName = VideoComposer::getTypeName(composerClass);
    UniRef<VideoComposer> composer;
    // Classes 0 and OpenGL both go to the platform factory, which also gets the core. Software
    // builds a VideoComposerSW. Any other class leaves the reference empty, so it reaches the
    // error branch below.
    switch (composerClass) {
        case VCOMP_CLASS_DEFAULT:
        case VCOMP_CLASS_OPENGL: composer.reset(EnginePlatformFactory::getInstance()->createVideoComposer(safeName, m_core));
            break;
        case VCOMP_CLASS_SOFTWARE: composer.reset(new VideoComposerSW(safeName)); break;
        default: break;
    }
    // An invalid composer is released here, with a debug line, and then takes the same error path
    // as a failed creation.
    if (composer && !composer->isValid()) {
        m_logger->debug("Destroying invalid VideoComposer \"%s\", class 0x%08x (%s).", safeName,
                        static_cast<unsigned>(composerClass), typeName);
        composer.reset();
    }
    if (!composer) {
        m_logger->error("Failed to create VideoComposer \"%s\" for class 0x%08x (%s).", safeName,
                        static_cast<unsigned>(composerClass), typeName);
        return nullptr;
    }
    m_logger->info("Created VideoComposer \"%s\" for class 0x%08x (%s).", safeName,
                   static_cast<unsigned>(composerClass), typeName);
    return composer;
}
