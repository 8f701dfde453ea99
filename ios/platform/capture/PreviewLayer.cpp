/*
 * Keeps each layer's superlayer pointer and its superlayer's sublayer list in step: adding
 * detaches first, removing erases the layer from the parent's list, and destruction clears both
 * directions.
 */
#include "ios/platform/capture/PreviewLayer.h"

#include <algorithm>

Layer::~Layer() {
    removeFromSuperlayer();
    for (Layer* s : m_subs) s->m_super = nullptr;
}

void Layer::addSublayer(Layer* sub) {
    if (!sub || sub == this) return;
    sub->removeFromSuperlayer();
    sub->m_super = this;
    m_subs.push_back(sub);
}

void Layer::removeFromSuperlayer() {
    if (!m_super) return;
    auto& list = m_super->m_subs;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    m_super = nullptr;
}
