/*
 * Keeps a layer's geometry as bounds plus a centre position and derives the frame from them, and
 * bumps one process-wide counter on each visible change so that a renderer can tell when to
 * redraw.
 */
#include "ios/platform/ui/CALayer.h"

#include <algorithm>
#include <atomic>
#include <cmath>

CALayer::CALayer(std::string className) : PlatformObject(std::move(className)) {}

CALayer::~CALayer() = default;

namespace {
// Relaxed ordering: the count only has to move, and it orders no other memory.
std::atomic<uint64_t> g_changes{0};
}  // namespace

uint64_t CALayer::changeCount() { return g_changes.load(std::memory_order_relaxed); }

void CALayer::noteChange() { g_changes.fetch_add(1, std::memory_order_relaxed); }

bool CALayer::visitContents(const ContentsVisitor&) const { return false; }

// A position of (50, 40) with a bounds size of 20 by 10 gives the frame (40, 35, 20, 10).
CGRect CALayer::frame() const {
    return {m_position.x - m_bounds.size.width / 2, m_position.y - m_bounds.size.height / 2, m_bounds.size.width,
            m_bounds.size.height};
}

void CALayer::setFrame(const CGRect& frame) {
    m_bounds.size = frame.size;
    m_position = frame.center();
    noteChange();
}

void CALayer::setBounds(const CGRect& bounds) {
    m_bounds = bounds;
    noteChange();
}

void CALayer::setOpacity(double opacity) {
    m_opacity = std::clamp(opacity, 0.0, 1.0);
    noteChange();
}

// A width of 10.4 at scale 2 is 20.8, which rounds to 21.
int CALayer::pixelWidth() const { return static_cast<int>(std::lround(m_bounds.size.width * m_contentsScale)); }

int CALayer::pixelHeight() const { return static_cast<int>(std::lround(m_bounds.size.height * m_contentsScale)); }
