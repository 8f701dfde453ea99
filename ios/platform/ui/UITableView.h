#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ios/platform/ui/UIScrollView.h"

class UILabel;
class UITableView;

// A row's place: its section and its row in the section.
struct NSIndexPath {
    int section = 0;
    int row = 0;
    static NSIndexPath indexPathForRow(int row, int section) { return {section, row}; }
    bool operator==(const NSIndexPath&) const = default;
    auto operator<=>(const NSIndexPath&) const = default;
};

enum UITableViewStyle { UITableViewStylePlain = 0, UITableViewStyleGrouped = 1 };

enum UITableViewCellStyle {
    UITableViewCellStyleDefault = 0,  // a text label on the left
    UITableViewCellStyleValue1 = 1,   // text on the left, detail right-aligned on the right
    UITableViewCellStyleValue2 = 2,   // a small blue right-aligned text, the detail beside it
    UITableViewCellStyleSubtitle = 3,
};

enum UITableViewCellAccessoryType {
    UITableViewCellAccessoryNone = 0,
    UITableViewCellAccessoryDisclosureIndicator = 1,
    UITableViewCellAccessoryDetailDisclosureButton = 2,
    UITableViewCellAccessoryCheckmark = 3,
};

enum UITableViewCellSelectionStyle {
    UITableViewCellSelectionStyleNone = 0,
    UITableViewCellSelectionStyleBlue = 1,
    UITableViewCellSelectionStyleGray = 2,
};

enum UITableViewRowAnimation {
    UITableViewRowAnimationFade = 0,
    UITableViewRowAnimationNone = 5,
    UITableViewRowAnimationAutomatic = 100,
};

// A row's view: a content view for the row's own subviews, the labels of
// its style and an accessory at the right end. The detail label exists in
// every style but the default one.
class UITableViewCell : public UIView {
public:
    // The width the accessory takes at the right end.
    static constexpr double kAccessoryWidth = 44;

    UITableViewCell(UITableViewCellStyle style, std::string reuseIdentifier);

    UITableViewCellStyle style() const { return m_style; }
    const std::string& reuseIdentifier() const { return m_reuseIdentifier; }
    std::shared_ptr<UIView> contentView() const { return m_content; }
    std::shared_ptr<UILabel> textLabel() const { return m_textLabel; }
    // Null for the default style.
    std::shared_ptr<UILabel> detailTextLabel() const { return m_detailLabel; }

    UITableViewCellAccessoryType accessoryType() const { return m_accessory; }
    void setAccessoryType(UITableViewCellAccessoryType type);
    UITableViewCellSelectionStyle selectionStyle() const { return m_selectionStyle; }
    void setSelectionStyle(UITableViewCellSelectionStyle style) { m_selectionStyle = style; }
    bool isSelected() const { return m_selected; }
    // Shows the selection colour unless the selection style is none.
    void setSelected(bool selected, bool animated = false);

    // The accessory button's area, in the cell's points (empty without one).
    CGRect accessoryButtonFrame() const;

    // Called when the table hands the cell out again from its reuse queue.
    virtual void prepareForReuse() {}

    void layoutSubviews() override;
    void drawRect(const CGRect& rect) override;

private:
    UITableViewCellStyle m_style;
    std::string m_reuseIdentifier;
    std::shared_ptr<UIView> m_content;
    std::shared_ptr<UILabel> m_textLabel;
    std::shared_ptr<UILabel> m_detailLabel;
    UITableViewCellAccessoryType m_accessory = UITableViewCellAccessoryNone;
    UITableViewCellSelectionStyle m_selectionStyle = UITableViewCellSelectionStyleBlue;
    bool m_selected = false;
};

// What a table asks of its data source, on the main thread.
class UITableViewDataSource {
public:
    virtual ~UITableViewDataSource() = default;
    virtual int numberOfSectionsInTableView(UITableView*) { return 1; }
    virtual int tableViewNumberOfRowsInSection(UITableView*, int section) = 0;
    // A cell for the row: a dequeued one or a new one. Null shows nothing.
    virtual std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView*, const NSIndexPath&) = 0;
    virtual std::optional<std::string> tableViewTitleForHeaderInSection(UITableView*, int /*section*/) {
        return std::nullopt;
    }
};

// What a table tells its delegate, on the main thread.
class UITableViewDelegate : public UIScrollViewDelegate {
public:
    virtual void tableViewWillDisplayCell(UITableView*, UITableViewCell*, const NSIndexPath&) {}
    virtual void tableViewDidSelectRowAtIndexPath(UITableView*, const NSIndexPath&) {}
    virtual void tableViewAccessoryButtonTappedForRowWithIndexPath(UITableView*, const NSIndexPath&) {}
};

// A scrolling list of sections of rows, each section under an optional
// header. Cells come from the data source for the rows in view; cells
// that leave the view go to a reuse queue by identifier, from which the
// data source takes them again. A tap on a row selects it and tells the
// delegate; a tap on a detail-disclosure button tells the delegate of the
// accessory instead. Main thread only.
class UITableView : public UIScrollView {
public:
    static constexpr double kRowHeight = 44;
    static constexpr double kHeaderHeight = 44;
    // Above and below each section of a grouped table without a title.
    static constexpr double kGroupedGap = 22;

    explicit UITableView(const CGRect& frame = {}, UITableViewStyle style = UITableViewStylePlain);
    ~UITableView() override;

    UITableViewStyle tableStyle() const { return m_tableStyle; }
    std::shared_ptr<UITableViewDataSource> dataSource() const { return m_dataSource.lock(); }
    void setDataSource(std::weak_ptr<UITableViewDataSource> source) { m_dataSource = std::move(source); }
    std::shared_ptr<UITableViewDelegate> tableDelegate() const { return m_tableDelegate.lock(); }
    // Also the scroll view's delegate.
    void setTableDelegate(std::weak_ptr<UITableViewDelegate> delegate);
    double rowHeight() const { return m_rowHeight; }
    void setRowHeight(double height);

    // A view behind the rows, filling the table's frame.
    std::shared_ptr<UIView> backgroundView() const { return m_backgroundView; }
    void setBackgroundView(std::shared_ptr<UIView> view);

    // Asks the data source again for everything: counts, headers, cells.
    void reloadData();
    // Asks for new cells of these rows (the old ones go to the queue).
    void reloadRowsAtIndexPaths(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation animation);

    // A queued cell of the identifier (prepared for reuse), or null.
    std::shared_ptr<UITableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);

    int numberOfSections();
    int numberOfRowsInSection(int section);
    // The cell shown for the row, or null when the row is not in view.
    std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(const NSIndexPath& path);
    std::vector<std::shared_ptr<UITableViewCell>> visibleCells();
    // The header label of a section, or null without a title.
    std::shared_ptr<UILabel> headerLabelForSection(int section);

    CGRect rectForRowAtIndexPath(const NSIndexPath& path);
    CGRect rectForHeaderInSection(int section);
    std::optional<NSIndexPath> indexPathForRowAtPoint(CGPoint point);

    std::optional<NSIndexPath> indexPathForSelectedRow() const { return m_selected; }
    void selectRowAtIndexPath(const NSIndexPath& path, bool animated);
    void deselectRowAtIndexPath(const NSIndexPath& path, bool animated);

    void layoutSubviews() override;
    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;

private:
    struct Section {
        std::optional<std::string> title;
        int rows = 0;
        double top = 0;  // of the header
        double rowsTop = 0;
    };

    void ensureLoaded();
    void loadSections();
    void layoutRows();
    void enqueue(const std::shared_ptr<UITableViewCell>& cell);
    std::shared_ptr<UITableViewCell> cellFor(const NSIndexPath& path);
    double headerHeight(const Section& s) const;

    UITableViewStyle m_tableStyle;
    std::weak_ptr<UITableViewDataSource> m_dataSource;
    std::weak_ptr<UITableViewDelegate> m_tableDelegate;
    double m_rowHeight = kRowHeight;
    std::shared_ptr<UIView> m_backgroundView;
    bool m_loaded = false;
    std::vector<Section> m_sections;
    std::map<NSIndexPath, std::shared_ptr<UITableViewCell>> m_visible;
    std::map<int, std::shared_ptr<UILabel>> m_headers;
    std::map<std::string, std::vector<std::shared_ptr<UITableViewCell>>> m_queue;
    std::optional<NSIndexPath> m_selected;
    // The touch that may become a tap on a row.
    const UITouch* m_tapTouch = nullptr;
    CGPoint m_tapStart;
};
