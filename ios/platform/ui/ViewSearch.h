#pragma once

#include <functional>
#include <memory>

#include "ios/platform/ui/UIView.h"

// The first view, breadth first and the root itself first, that passes
// criteria; null when none does. Main thread (it reads the view tree).
std::shared_ptr<UIView> findDeepChildSatisfyingCriteria(const std::shared_ptr<UIView>& root,
                                                        const std::function<bool(const UIView&)>& criteria);
