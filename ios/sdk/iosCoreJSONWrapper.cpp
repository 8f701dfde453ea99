/*
 * Builds the archive over the resource folder and hands it to the front end, so member order
 * matters: m_arcHandlerFileSystem is declared before m_coreJSON, so it is built before the front
 * end and destroyed after it.
 */
#include "ios/sdk/iosCoreJSONWrapper.h"

#include "base/streams/ArcHandlerFileSys.h"
#include "base/logging/UniLogger.h"
#include "jsonapi/VorlixCoreJSON.h"

iosCoreJSONWrapper::iosCoreJSONWrapper(const std::string& libraryPath)
    : m_logger(UniLogger::getLogger("vorlios.iosCoreJSONWrapper")),
      m_arcHandlerFileSystem(new ArcHandlerFileSys(libraryPath.c_str())),
      m_coreJSON(std::make_unique<VorlixCoreJSON>(kWorkerCount, kApplicationName, m_arcHandlerFileSystem.get())) {}

iosCoreJSONWrapper::~iosCoreJSONWrapper() = default;

void iosCoreJSONWrapper::startCore() {
    if (!m_coreJSON || m_coreStarted.load()) return;
    m_coreJSON->start(0, nullptr);
    m_coreStarted.store(true);
}
