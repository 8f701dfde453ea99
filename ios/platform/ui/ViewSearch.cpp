/*
 * Searches a view tree breadth first with a deque as the queue. Each view is tested before its
 * subviews are queued, in their subview order, so a match nearer the root is found before any
 * deeper one.
 */
#include "ios/platform/ui/ViewSearch.h"

#include <deque>

std::shared_ptr<UIView> findDeepChildSatisfyingCriteria(const std::shared_ptr<UIView>& root,
                                                        const std::function<bool(const UIView&)>& criteria) {
    if (!root) return nullptr;
    std::deque<std::shared_ptr<UIView>> queue{root};
    while (!queue.empty()) {
        std::shared_ptr<UIView> view = std::move(queue.front());
        queue.pop_front();
        if (criteria(*view)) return view;
        for (const auto& sub : view->subviews()) queue.push_back(sub);
    }
    return nullptr;
}
