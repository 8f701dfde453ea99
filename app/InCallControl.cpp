#include "app/InCallControl.h"

#include <atomic>
#include <mutex>

namespace {
std::mutex g_mutex;
InCallControlFactory::Maker g_maker;
std::atomic<qel::InCallCore*> g_applicationCore{nullptr};
}  // namespace

qel::InCallCore* qel::InCallCore::applicationCore() { return g_applicationCore.load(); }
void qel::InCallCore::setApplicationCore(qel::InCallCore* core) { g_applicationCore = core; }

void InCallControlFactory::install(Maker maker) {
    std::lock_guard lock(g_mutex);
    g_maker = std::move(maker);
}

std::shared_ptr<qel::InCallProtocol> InCallControlFactory::create() {
    std::lock_guard lock(g_mutex);
    if (g_maker) return g_maker();
    return std::make_shared<NullInCallControl>();
}
