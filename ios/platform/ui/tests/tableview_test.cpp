// Table views: sections and headers, cells by style with reuse under an
// identifier, row reloads, and taps on rows and on accessory buttons.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ios/platform/ui/UILabel.h"
#include "ios/platform/ui/UISwitch.h"
#include "ios/platform/ui/UITableView.h"
#include "support/WidgetFixture.h"

namespace {

using TableViewTest = WidgetFixture;

// Two sections as a settings screen has them: one row with a
// detail-disclosure button under a number, three rows under "General"
// (the middle one with a switch). Cells are reused under "Cell".
struct Source : UITableViewDataSource, UITableViewDelegate {
    // Any section other than 0 or 1 has no rows, so asking for section 7 yields 0.
    int tableViewNumberOfRowsInSection(UITableView*, int section) override { return section == 0 ? 1 : section == 1 ? 3 : 0; }
    int numberOfSectionsInTableView(UITableView*) override { return sections; }
    std::optional<std::string> tableViewTitleForHeaderInSection(UITableView*, int section) override {
        if (section == 0) return "Number: 5551234";
        if (section == 1) return "General";
        return std::nullopt;
    }
    // Each call bumps asked, then either reused or made. A reused cell is returned as it was, so
    // its text is whatever it got when made.
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* t, const NSIndexPath& p) override {
        ++asked;
        if (auto cell = t->dequeueReusableCellWithIdentifier("Cell")) {
            ++reused;
            return cell;  // unchanged, as the settings screen does
        }
        ++made;
        // Only section 0 uses the Value2 style, which has a detail label.
        auto cell = std::make_shared<UITableViewCell>(
            p.section == 0 ? UITableViewCellStyleValue2 : UITableViewCellStyleDefault, "Cell");
        if (p.section == 0) {
            cell->setAccessoryType(UITableViewCellAccessoryDetailDisclosureButton);
            cell->textLabel()->setText("Sign Out");
        } else if (p.row == 0) {
            cell->textLabel()->setText(version);
        } else if (p.row == 1) {
            // Tag 1 lets the tap test find the switch through viewWithTag.
            auto sw = std::make_shared<UISwitch>(CGRect{230, 8, 0, 0});
            sw->setTag(1);
            cell->contentView()->addSubview(sw);
            cell->textLabel()->setText("Mic default set to:");
        } else {
            cell->textLabel()->setText("Vibration:");
        }
        // With selection style none, a selected cell keeps its own background; the tap test checks
        // this.
        cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
        return cell;
    }
    void tableViewDidSelectRowAtIndexPath(UITableView*, const NSIndexPath& p) override { selected.push_back(p); }
    void tableViewAccessoryButtonTappedForRowWithIndexPath(UITableView*, const NSIndexPath& p) override {
        accessories.push_back(p);
    }
    void tableViewWillDisplayCell(UITableView*, UITableViewCell*, const NSIndexPath&) override { ++displayed; }

    int sections = 2;
    std::string version = "Version: 1.0";
    int asked = 0, made = 0, reused = 0, displayed = 0;
    std::vector<NSIndexPath> selected, accessories;
};

// Every header and row is 44 points, stacked in order. Header 0 is at 0, row (0,0) at 44, header 1
// at 88, and rows (1,0) to (1,2) at 132, 176 and 220. The last row ends at 264, before the grouped
// gap.
TEST_F(TableViewTest, SectionsHeadersAndRowsAreLaidOutFromTheDataSource) {
    auto source = std::make_shared<Source>();
    auto table = std::make_shared<UITableView>(CGRect{0, 20, 320, 548}, UITableViewStyleGrouped);
    table->setDataSource(source);
    table->setTableDelegate(source);
    window->addSubview(table);

    EXPECT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(table->numberOfRowsInSection(1), 3);
    EXPECT_EQ(table->numberOfRowsInSection(7), 0);
    // Header, one row, header, three rows, the closing gap.
    EXPECT_EQ(table->rectForHeaderInSection(0), CGRect(0, 0, 320, 44));
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}), CGRect(0, 44, 320, 44));
    EXPECT_EQ(table->rectForHeaderInSection(1), CGRect(0, 88, 320, 44));
    EXPECT_EQ(table->rectForRowAtIndexPath({1, 2}), CGRect(0, 220, 320, 44));
    EXPECT_EQ(table->contentSize().height, 264 + UITableView::kGroupedGap);
    EXPECT_EQ(table->headerLabelForSection(1)->text(), "General");
    // y 150 lies in row (1,0), 132 to 176; y 100 lies in header 1, 88 to 132.
    EXPECT_EQ(table->indexPathForRowAtPoint({100, 150}), (NSIndexPath{1, 0}));
    EXPECT_FALSE(table->indexPathForRowAtPoint({100, 100}).has_value()) << "a header is no row";

    // All four rows fit in 548 points, so each gets a new cell and is displayed once, with no
    // reuse.
    EXPECT_EQ(source->made, 4);
    EXPECT_EQ(source->displayed, 4);
    auto cell = table->cellForRowAtIndexPath({0, 0});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->style(), UITableViewCellStyleValue2);
    ASSERT_TRUE(cell->detailTextLabel());
    EXPECT_FALSE(table->cellForRowAtIndexPath({1, 0})->detailTextLabel()) << "the default style has none";
    EXPECT_EQ(cell->textLabel()->text(), "Sign Out");

    auto image = render("table-grouped");
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(at(image, 5, 30), 0xf0f0f5)) << "the grouped background under a header";
    EXPECT_TRUE(near(at(image, 5, 80), 0xffffff)) << "a white row";
    // The detail-disclosure button's blue ring at the right end.
    const CGRect acc = cell->convertRectToView(cell->accessoryButtonFrame(), window.get());
    // Eleven points right of the button's centre lies on its ring. Tolerance 30 allows for
    // antialiasing.
    EXPECT_TRUE(near(at(image, acc.center().x + 11, acc.center().y), 0x007aff, 30));
}

TEST_F(TableViewTest, TapsSelectRowsOrHitTheAccessoryAndControlsInCellsKeepTheirTouches) {
    auto source = std::make_shared<Source>();
    auto table = std::make_shared<UITableView>(CGRect{0, 20, 320, 548}, UITableViewStyleGrouped);
    table->setDataSource(source);
    table->setTableDelegate(source);
    window->addSubview(table);
    table->reloadData();

    // The table starts at window y 20. Row (1,0) spans window y 152 to 196 and the sign-out row 64
    // to 108; the accessory sits 22 points in from the right edge.
    finger->tap({100, 20 + 88 + 44 + 20});  // version row
    finger->tap({100, 20 + 44 + 20});       // sign-out row, on its text
    finger->tap({320 - 22, 20 + 44 + 22});  // sign-out row's accessory button
    // Selections follow tap order. The accessory tap goes only to the accessory callback, not to
    // selection.
    EXPECT_EQ(source->selected, (std::vector<NSIndexPath>{{1, 0}, {0, 0}}));
    EXPECT_EQ(source->accessories, (std::vector<NSIndexPath>{{0, 0}}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath{0, 0}));
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 0})->isSelected());
    // Red stays at 1.0 because style none draws no selection colour over the row.
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->backgroundColor()->red, 1.0) << "selection style none shows no colour";

    // The switch inside the microphone row takes its tap; the row is not selected.
    auto* sw = dynamic_cast<UISwitch*>(table->cellForRowAtIndexPath({1, 1})->contentView()->viewWithTag(1));
    ASSERT_TRUE(sw);
    int flips = 0;
    sw->addTarget(nullptr, [&](UIControl*, UIEvent*) { ++flips; }, UIControlEventValueChanged);
    const CGRect f = sw->convertRectToView(sw->bounds(), window.get());
    finger->tap(f.center());
    // The switch's value-changed target fires once, and no third selection is recorded.
    EXPECT_EQ(flips, 1);
    EXPECT_EQ(source->selected.size(), 2u);
}

TEST_F(TableViewTest, ReloadingARowAsksForANewCellWhileReloadDataReusesTheOldOnes) {
    auto source = std::make_shared<Source>();
    auto table = std::make_shared<UITableView>(CGRect{0, 0, 320, 568}, UITableViewStyleGrouped);
    table->setDataSource(source);
    table->setTableDelegate(source);
    window->addSubview(table);
    table->reloadData();
    auto before = table->cellForRowAtIndexPath({1, 0});

    // The row's old cell is still on screen while the new one is asked
    // for: the data source makes a fresh cell with the new text.
    source->version = "SDK Version: 9.9";
    // The old cell is still shown when the new one is asked for, so the dequeue finds nothing and
    // the source makes a cell with the new text. The old cell is queued afterwards.
    table->reloadRowsAtIndexPaths({{1, 0}}, UITableViewRowAnimationAutomatic);
    auto after = table->cellForRowAtIndexPath({1, 0});
    EXPECT_NE(after, before);
    EXPECT_EQ(after->textLabel()->text(), "SDK Version: 9.9");
    EXPECT_EQ(after->superview(), table.get());
    EXPECT_EQ(before->superview(), nullptr);
    // The queue holds exactly that one cell under "Cell", and nothing under any other identifier.
    EXPECT_EQ(table->dequeueReusableCellWithIdentifier("Cell"), before) << "the old one waits in the queue";
    EXPECT_EQ(table->dequeueReusableCellWithIdentifier("Cell"), nullptr);
    EXPECT_EQ(table->dequeueReusableCellWithIdentifier("Other"), nullptr);

    // reloadData queues every cell first, so they come back unchanged.
    const int made = source->made;
    // The dequeues above emptied the queue. reloadData queues all four cells before asking again,
    // so each request is served from the queue: reused goes from 0 to 4.
    table->reloadData();
    EXPECT_EQ(source->made, made);
    EXPECT_EQ(source->reused, 4);

    // Fewer sections: the rows of the lost one go, their cells queued.
    source->sections = 1;
    // With one section, only the sign-out row keeps a cell, and section 1 loses its header label.
    table->reloadData();
    EXPECT_EQ(table->visibleCells().size(), 1u);
    EXPECT_FALSE(table->headerLabelForSection(1));
}

TEST_F(TableViewTest, OnlyRowsInViewHaveCellsAndScrollingRecyclesThem) {
    struct Long : UITableViewDataSource {
        int tableViewNumberOfRowsInSection(UITableView*, int) override { return 100; }
        std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* t, const NSIndexPath& p) override {
            auto cell = t->dequeueReusableCellWithIdentifier("Row");
            if (!cell) {
                cell = std::make_shared<UITableViewCell>(UITableViewCellStyleSubtitle, "Row");
                ++made;
            }
            // Unlike Source, every cell, reused or new, gets its row's text on each request.
            cell->textLabel()->setText("Row " + std::to_string(p.row));
            return cell;
        }
        int made = 0;
    };
    auto source = std::make_shared<Long>();
    // Plain style, 440 points high with 44-point rows: 10 rows fit, and 100 rows give a content
    // height of 4400.
    auto table = std::make_shared<UITableView>(CGRect{0, 0, 320, 440});
    table->setDataSource(source);
    window->addSubview(table);
    table->reloadData();
    EXPECT_EQ(table->visibleCells().size(), 10u);
    EXPECT_EQ(table->contentSize().height, 4400);
    // Drags 300 points upward in 10 steps. The visible span becomes 300 to 740, which covers rows
    // 6 (264 to 308) through 16 (704 to 748).
    finger->drag({160, 400}, {160, 100}, 10);
    // Lays out cells for the new offset before they are looked up.
    window->layoutIfNeeded();
    EXPECT_EQ(table->contentOffset().y, 300);
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(table->cellForRowAtIndexPath({0, 7}));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 7})->textLabel()->text(), "Row 7");
    // Eleven rows are visible after the scroll, so at most a couple of new cells beyond the first
    // 10 are needed when those that left the view are reused.
    EXPECT_LE(source->made, 12) << "cells that left the view were reused";
    render("table-scrolled");
}

}  // namespace
