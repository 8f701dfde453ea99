#pragma once

#include <functional>
#include <memory>

#include "app/CallHandler.h"

// The in-call control the call handler creates. Until the in-call screen's
// control is installed, the control only keeps its core and does nothing.
class InCallControlFactory {
public:
    using Maker = std::function<std::shared_ptr<qel::InCallProtocol>()>;
    // Null restores the control that does nothing.
    static void install(Maker maker);
    static std::shared_ptr<qel::InCallProtocol> create();
};

class NullInCallControl : public qel::InCallProtocol {
public:
    void setQelCore(qel::InCallCore* core) override { m_core = core; }
    void activateControls() override {}
    void deactivateControls() override {}
    qel::InCallCore* core() const { return m_core; }

private:
    qel::InCallCore* m_core = nullptr;
};
