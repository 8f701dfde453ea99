#include "ios/platform/ui/CALayer.h"

#include <algorithm>
#include <cmath>

CALayer::CALayer(std::string className) : PlatformObject(std::move(className)) {}

CALayer::~CALayer() = default;

CGRect CALayer::frame() const {
    return {m_position.x - m_bounds.size.width / 2, m_position.y - m_bounds.size.height / 2, m_bounds.size.width,
            m_bounds.size.height};
}

void CALayer::setFrame(const CGRect& frame) {
    m_bounds.size = frame.size;
    m_position = frame.center();
}

void CALayer::setBounds(const CGRect& bounds) { m_bounds = bounds; }

void CALayer::setOpacity(double opacity) { m_opacity = std::clamp(opacity, 0.0, 1.0); }

int CALayer::pixelWidth() const { return static_cast<int>(std::lround(m_bounds.size.width * m_contentsScale)); }

int CALayer::pixelHeight() const { return static_cast<int>(std::lround(m_bounds.size.height * m_contentsScale)); }
