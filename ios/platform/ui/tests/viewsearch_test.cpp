// The breadth-first view search: the root first, then each level in
// subview order, so a shallow match wins over a deeper one found earlier
// depth first.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ios/platform/ui/UIView.h"
#include "ios/platform/ui/ViewSearch.h"

namespace {

TEST(ViewSearch, BreadthFirstWithTheRootFirst) {
    auto root = std::make_shared<UIView>(CGRect{}, "Root");
    auto a = std::make_shared<UIView>(CGRect{}, "A");
    auto b = std::make_shared<UIView>(CGRect{}, "Target");
    auto deep = std::make_shared<UIView>(CGRect{}, "Target");
    root->addSubview(a);
    root->addSubview(b);
    a->addSubview(deep);

    std::vector<std::string> visited;
    auto found = findDeepChildSatisfyingCriteria(root, [&](const UIView& v) {
        visited.push_back(v.className());
        return v.isKindOfClass("Target");
    });
    EXPECT_EQ(found, b) << "the second-level match comes before the deeper one";
    EXPECT_EQ(visited, (std::vector<std::string>{"Root", "A", "Target"}));

    EXPECT_EQ(findDeepChildSatisfyingCriteria(root, [](const UIView& v) { return v.isKindOfClass("Root"); }), root);
    EXPECT_EQ(findDeepChildSatisfyingCriteria(root, [](const UIView&) { return false; }), nullptr);
    EXPECT_EQ(findDeepChildSatisfyingCriteria(nullptr, [](const UIView&) { return true; }), nullptr);
}

}  // namespace
