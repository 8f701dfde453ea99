/*
 * Lays out and recycles table rows. loadSections turns the data source's counts and titles into
 * vertical section offsets and sets the content size. layoutRows then keeps a cell only for each
 * row crossing the bounds: it takes cells from the data source and hands those that leave to a
 * per-identifier reuse queue. Query methods load lazily through ensureLoaded, so the first one
 * asks the data source for everything. A single touch that stays within kTapSlop becomes a tap,
 * which either selects a row or, over a detail-disclosure button, reports the accessory instead.
 */
#include "ios/platform/ui/UITableView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "ios/platform/ui/UIEvent.h"
#include "ios/platform/ui/UIGraphics.h"
#include "ios/platform/ui/UILabel.h"

namespace {

const Color kWhite{1, 1, 1, 1};
const Color kSelected{0.85, 0.85, 0.85, 1};
const Color kDetailGrey{0.56, 0.56, 0.58, 1};
const Color kTint{0, 0.48, 1, 1};
constexpr double kInset = 15;
// A touch that moves farther than this from where it began no longer counts as a tap.
constexpr double kTapSlop = 10;

// The comparisons are strict, so rects that only share an edge do not intersect. A row from 480 to
// 524 is not in a view spanning 0 to 480.
bool intersects(const CGRect& a, const CGRect& b) {
    return a.x() < b.maxX() && b.x() < a.maxX() && a.y() < b.maxY() && b.y() < a.maxY();
}

std::shared_ptr<UILabel> makeLabel(const UIFont& font, const Color& color) {
    auto l = std::make_shared<UILabel>();
    l->setFont(font);
    l->setTextColor(color);
    return l;
}

}  // namespace

// The cell starts 320 wide and one standard row high; the table later sets its frame to the row's
// rect and lays it out again.
UITableViewCell::UITableViewCell(UITableViewCellStyle style, std::string reuseIdentifier)
    : UIView(CGRect{0, 0, 320, UITableView::kRowHeight}, "UITableViewCell"),
      m_style(style),
      m_reuseIdentifier(std::move(reuseIdentifier)) {
    setBackgroundColor(kWhite);
    m_content = std::make_shared<UIView>(bounds());
    addSubview(m_content);
    // Each of the four styles sets the text label, and all but the default one also make the
    // detail label that layoutSubviews relies on.
    switch (style) {
        case UITableViewCellStyleDefault:
            m_textLabel = makeLabel(UIFont::systemFontOfSize(18), Color{0, 0, 0, 1});
            break;
        case UITableViewCellStyleValue1:
            m_textLabel = makeLabel(UIFont::systemFontOfSize(17), Color{0, 0, 0, 1});
            m_detailLabel = makeLabel(UIFont::systemFontOfSize(17), kDetailGrey);
            m_detailLabel->setTextAlignment(UITextAlignmentRight);
            break;
        case UITableViewCellStyleValue2:
            m_textLabel = makeLabel(UIFont::boldSystemFontOfSize(12), kTint);
            m_textLabel->setTextAlignment(UITextAlignmentRight);
            m_detailLabel = makeLabel(UIFont::boldSystemFontOfSize(15), Color{0, 0, 0, 1});
            break;
        case UITableViewCellStyleSubtitle:
            m_textLabel = makeLabel(UIFont::systemFontOfSize(17), Color{0, 0, 0, 1});
            m_detailLabel = makeLabel(UIFont::systemFontOfSize(12), Color{0, 0, 0, 1});
            break;
    }
    m_textLabel->setAdjustsFontSizeToFitWidth(true);
    m_content->addSubview(m_textLabel);
    if (m_detailLabel) m_content->addSubview(m_detailLabel);
    // Gives the labels frames at once, so the cell is usable before any table lays it out.
    layoutSubviews();
}

void UITableViewCell::setAccessoryType(UITableViewCellAccessoryType type) {
    m_accessory = type;
    // The accessory changes both the content width and what drawRect paints, so both layout and
    // display are redone.
    setNeedsLayout();
    setNeedsDisplay();
}

void UITableViewCell::setSelected(bool selected, bool) {
    m_selected = selected;
    // Blue and gray show the same grey; only the none style keeps the cell white while it is
    // selected.
    const bool shows = selected && m_selectionStyle != UITableViewCellSelectionStyleNone;
    setBackgroundColor(shows ? kSelected : kWhite);
}

CGRect UITableViewCell::accessoryButtonFrame() const {
    // Only the detail-disclosure accessory is a button, and touchesEnded treats the empty rect as
    // no button.
    if (m_accessory != UITableViewCellAccessoryDetailDisclosureButton) return {};
    const CGRect b = bounds();
    return {b.width() - kAccessoryWidth, 0, kAccessoryWidth, b.height()};
}

void UITableViewCell::layoutSubviews() {
    const CGRect b = bounds();
    // Any accessory takes kAccessoryWidth from the content width, e.g. 320 - 44 = 276.
    const double w = b.width() - (m_accessory == UITableViewCellAccessoryNone ? 0 : kAccessoryWidth);
    m_content->setFrame({0, 0, w, b.height()});
    const double h = b.height();
    switch (m_style) {
        case UITableViewCellStyleDefault:
            m_textLabel->setFrame({kInset, 0, w - 2 * kInset, h});
            break;
        case UITableViewCellStyleValue1:
            // Splits the inset width 60/40. For w = 320 the text gets 174 points from x 15, and
            // the detail gets 116 points from x 189.
            m_textLabel->setFrame({kInset, 0, (w - 2 * kInset) * 0.6, h});
            m_detailLabel->setFrame({kInset + (w - 2 * kInset) * 0.6, 0, (w - 2 * kInset) * 0.4, h});
            break;
        case UITableViewCellStyleValue2:
            m_textLabel->setFrame({kInset, 0, 67, h});
            // The text column is a fixed 67 wide with a 6-point gap after it. For w = 320 the
            // detail starts at 88 and is 217 wide.
            m_detailLabel->setFrame({kInset + 73, 0, w - kInset * 2 - 73, h});
            break;
        case UITableViewCellStyleSubtitle:
            // For h = 44 the text spans y 4.4 to 24.2 and the detail spans 24.2 to 39.6.
            m_textLabel->setFrame({kInset, h * 0.1, w - 2 * kInset, h * 0.45});
            m_detailLabel->setFrame({kInset, h * 0.55, w - 2 * kInset, h * 0.35});
            break;
    }
}

void UITableViewCell::drawRect(const CGRect&) {
    cairo_t* cr = UIGraphicsGetCurrentContext();
    if (!cr) return;
    const CGRect b = bounds();
    // The separator along the bottom, from the text's inset.
    cairo_rectangle(cr, kInset, b.height() - 0.5, b.width() - kInset, 0.5);
    UIGraphics::setColor(cr, Color{0.78, 0.78, 0.8, 1});
    cairo_fill(cr);
    // Accessories are centred in the right-hand kAccessoryWidth strip, at x = width - 22.
    const double cx = b.width() - kAccessoryWidth / 2, cy = b.height() / 2;
    cairo_set_line_width(cr, 2);
    switch (m_accessory) {
        case UITableViewCellAccessoryNone:
            break;
        case UITableViewCellAccessoryDisclosureIndicator:
            UIGraphics::setColor(cr, Color{0.78, 0.78, 0.8, 1});
            cairo_move_to(cr, cx - 3, cy - 6);
            cairo_line_to(cr, cx + 3, cy);
            cairo_line_to(cr, cx - 3, cy + 6);
            cairo_stroke(cr);
            break;
        case UITableViewCellAccessoryDetailDisclosureButton:
            UIGraphics::setColor(cr, kTint);
            cairo_arc(cr, cx, cy, 11, 0, 2 * M_PI);
            cairo_stroke(cr);
            cairo_rectangle(cr, cx - 1, cy - 3, 2, 9);
            cairo_fill(cr);
            cairo_arc(cr, cx, cy - 6, 1.5, 0, 2 * M_PI);
            cairo_fill(cr);
            break;
        case UITableViewCellAccessoryCheckmark:
            UIGraphics::setColor(cr, kTint);
            cairo_move_to(cr, cx - 7, cy);
            cairo_line_to(cr, cx - 2, cy + 5);
            cairo_line_to(cr, cx + 7, cy - 6);
            cairo_stroke(cr);
            break;
    }
}

UITableView::UITableView(const CGRect& frame, UITableViewStyle style)
    : UIScrollView(frame, "UITableView"), m_tableStyle(style) {
    setBackgroundColor(style == UITableViewStyleGrouped ? Color{0.94, 0.94, 0.96, 1} : kWhite);
}

UITableView::~UITableView() = default;

void UITableView::setTableDelegate(std::weak_ptr<UITableViewDelegate> delegate) {
    m_tableDelegate = delegate;
    // The same object also hears the scroll callbacks, since the table delegate type derives from
    // the scroll view delegate.
    setDelegate(std::move(delegate));
}

void UITableView::setRowHeight(double height) {
    m_rowHeight = height;
    // Before the first load there is nothing to redo; the new height takes effect when the table
    // loads.
    if (m_loaded) reloadData();
}

void UITableView::setBackgroundView(std::shared_ptr<UIView> view) {
    if (m_backgroundView) m_backgroundView->removeFromSuperview();
    m_backgroundView = std::move(view);
    if (m_backgroundView) {
        m_backgroundView->setFrame(bounds());
        // Index 0 puts it under the cells and headers, which are added later. layoutRows resets
        // its frame to the bounds on each pass, so it follows the scrolled offset.
        insertSubview(m_backgroundView, 0);
    }
}

double UITableView::headerHeight(const Section& s) const {
    // A title takes kHeaderHeight in either style. Without one, a grouped section gets kGroupedGap
    // and a plain one gets nothing.
    if (s.title) return kHeaderHeight;
    return m_tableStyle == UITableViewStyleGrouped ? kGroupedGap : 0;
}

void UITableView::loadSections() {
    m_sections.clear();
    auto source = dataSource();
    // Negative counts from the data source become 0, and so do negative row counts below.
    const int count = source ? std::max(0, source->numberOfSectionsInTableView(this)) : 0;
    double y = 0;
    for (int s = 0; s < count; ++s) {
        Section sec;
        sec.title = source->tableViewTitleForHeaderInSection(this, s);
        sec.rows = std::max(0, source->tableViewNumberOfRowsInSection(this, s));
        sec.top = y;
        sec.rowsTop = y + headerHeight(sec);
        // In a grouped table with row height 44, an untitled 3-row section gets top 0 and rowsTop
        // 22 and ends at 154. A titled 2-row section after it gets top 154 and rowsTop 198 and
        // ends at 286, and the closing gap makes the content 308 high.
        y = sec.rowsTop + sec.rows * m_rowHeight;
        m_sections.push_back(std::move(sec));
    }
    if (m_tableStyle == UITableViewStyleGrouped && count > 0) y += kGroupedGap;
    // The width comes from the bounds at load time; layoutSubviews keeps it in step afterwards.
    setContentSize({bounds().width(), y});
    m_loaded = true;
}

void UITableView::ensureLoaded() {
    if (!m_loaded) reloadData();
}

// The cell is removed from the table and unselected before queueing, so a dequeued cell comes back
// detached and unselected.
void UITableView::enqueue(const std::shared_ptr<UITableViewCell>& cell) {
    cell->removeFromSuperview();
    cell->setSelected(false);
    m_queue[cell->reuseIdentifier()].push_back(cell);
}

std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
    auto it = m_queue.find(identifier);
    if (it == m_queue.end() || it->second.empty()) return nullptr;
    // Takes the most recently queued cell, and prepareForReuse runs just before it is handed out.
    auto cell = it->second.back();
    it->second.pop_back();
    cell->prepareForReuse();
    return cell;
}

std::shared_ptr<UITableViewCell> UITableView::cellFor(const NSIndexPath& path) {
    auto source = dataSource();
    return source ? source->tableViewCellForRowAtIndexPath(this, path) : nullptr;
}

void UITableView::reloadData() {
    // Queues the shown cells first so the data source can dequeue them again during layoutRows.
    // Headers are dropped so changed titles are read again, and the selection is cleared.
    for (auto& [path, cell] : m_visible) enqueue(cell);
    m_visible.clear();
    for (auto& [s, label] : m_headers) label->removeFromSuperview();
    m_headers.clear();
    m_selected.reset();
    loadSections();
    layoutRows();
}

void UITableView::reloadRowsAtIndexPaths(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation) {
    ensureLoaded();
    // The old cells are still on screen while the new ones come in, so the
    // data source gets other cells (or makes new ones) for the rows.
    std::vector<std::shared_ptr<UITableViewCell>> old;
    // Rows not in view have no cell and are skipped. layoutRows treats the removed rows as new and
    // asks the data source for them.
    for (const auto& p : paths) {
        auto it = m_visible.find(p);
        if (it == m_visible.end()) continue;
        old.push_back(it->second);
        m_visible.erase(it);
    }
    layoutRows();
    for (auto& cell : old) enqueue(cell);
}

int UITableView::numberOfSections() {
    ensureLoaded();
    return static_cast<int>(m_sections.size());
}

int UITableView::numberOfRowsInSection(int section) {
    ensureLoaded();
    // An out-of-range section gives 0 rather than failing.
    return section >= 0 && section < numberOfSections() ? m_sections[section].rows : 0;
}

CGRect UITableView::rectForRowAtIndexPath(const NSIndexPath& p) {
    ensureLoaded();
    // Any path outside the loaded counts gives an empty rect.
    if (p.section < 0 || p.section >= numberOfSections() || p.row < 0 || p.row >= m_sections[p.section].rows)
        return {};
    return {0, m_sections[p.section].rowsTop + p.row * m_rowHeight, bounds().width(), m_rowHeight};
}

CGRect UITableView::rectForHeaderInSection(int section) {
    ensureLoaded();
    if (section < 0 || section >= numberOfSections()) return {};
    const Section& s = m_sections[section];
    return {0, s.top, bounds().width(), headerHeight(s)};
}

std::optional<NSIndexPath> UITableView::indexPathForRowAtPoint(CGPoint point) {
    ensureLoaded();
    // Sections are tried in order. A point above a section's rows skips it, and a point past its
    // last row fails the row check. E.g. with rowsTop 22 and y 100, floor(78 / 44) gives row 1.
    for (int s = 0; s < numberOfSections(); ++s) {
        const Section& sec = m_sections[s];
        const double y = point.y - sec.rowsTop;
        if (y < 0 || sec.rows == 0) continue;
        const int row = static_cast<int>(std::floor(y / m_rowHeight));
        // Points left or right of the bounds width match no row.
        if (row < sec.rows && point.x >= 0 && point.x < bounds().width()) return NSIndexPath{s, row};
    }
    return std::nullopt;
}

std::shared_ptr<UITableViewCell> UITableView::cellForRowAtIndexPath(const NSIndexPath& path) {
    ensureLoaded();
    auto it = m_visible.find(path);
    return it == m_visible.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<UITableViewCell>> UITableView::visibleCells() {
    ensureLoaded();
    std::vector<std::shared_ptr<UITableViewCell>> cells;
    for (auto& [p, c] : m_visible) cells.push_back(c);
    return cells;
}

std::shared_ptr<UILabel> UITableView::headerLabelForSection(int section) {
    ensureLoaded();
    auto it = m_headers.find(section);
    return it == m_headers.end() ? nullptr : it->second;
}

void UITableView::selectRowAtIndexPath(const NSIndexPath& path, bool animated) {
    // Only one row is selected at a time, so a different earlier selection is cleared first.
    if (m_selected && *m_selected != path) deselectRowAtIndexPath(*m_selected, animated);
    m_selected = path;
    // The path is stored even when the row has no cell, and layoutRows applies it once the cell
    // appears.
    if (auto cell = cellForRowAtIndexPath(path)) cell->setSelected(true, animated);
}

void UITableView::deselectRowAtIndexPath(const NSIndexPath& path, bool animated) {
    // Clears the stored selection only when it matches this path, but always unselects the cell
    // shown for the path.
    if (m_selected && *m_selected == path) m_selected.reset();
    if (auto cell = cellForRowAtIndexPath(path)) cell->setSelected(false, animated);
}

void UITableView::layoutRows() {
    const CGRect view = bounds();
    const double width = view.width();
    if (m_backgroundView) m_backgroundView->setFrame(view);
    // The rows in view now; cells of rows that left go to the queue first,
    // so the data source can take them for the rows that came in.
    std::vector<std::pair<NSIndexPath, CGRect>> rows;
    // Every row of every section is tested against the bounds, whose origin is the content offset.
    for (int s = 0; s < static_cast<int>(m_sections.size()); ++s) {
        const Section& sec = m_sections[s];
        for (int r = 0; r < sec.rows; ++r) {
            const CGRect rect{0, sec.rowsTop + r * m_rowHeight, width, m_rowHeight};
            if (intersects(rect, view)) rows.emplace_back(NSIndexPath{s, r}, rect);
        }
    }
    // Cells of rows still in view carry over without asking the data source.
    std::map<NSIndexPath, std::shared_ptr<UITableViewCell>> now;
    for (const auto& [p, rect] : rows) {
        auto it = m_visible.find(p);
        if (it == m_visible.end()) continue;
        now[p] = it->second;
        m_visible.erase(it);
    }
    for (auto& [p, cell] : m_visible) enqueue(cell);
    m_visible.clear();
    std::vector<std::pair<NSIndexPath, std::shared_ptr<UITableViewCell>>> fresh;
    for (const auto& [p, rect] : rows) {
        // operator[] makes an empty entry for a new row. That entry is erased when the data source
        // gives null, so the row shows no cell.
        auto& cell = now[p];
        if (!cell) {
            cell = cellFor(p);
            if (!cell) {
                now.erase(p);
                continue;
            }
            fresh.emplace_back(p, cell);
        }
        cell->setFrame(rect);
        cell->layoutSubviews();
    }
    // m_visible is complete before new cells are added and reported, so cellForRowAtIndexPath
    // finds them from tableViewWillDisplayCell.
    m_visible = std::move(now);
    for (auto& [p, cell] : fresh) {
        addSubview(cell);
        // A dequeued cell arrives unselected, so the table's stored selection is applied again
        // here.
        cell->setSelected(m_selected && *m_selected == p);
        if (auto d = tableDelegate()) d->tableViewWillDisplayCell(this, cell.get(), p);
    }
    for (int s = 0; s < static_cast<int>(m_sections.size()); ++s) {
        const Section& sec = m_sections[s];
        if (!sec.title) continue;
        auto& label = m_headers[s];
        // A header label is made once per titled section, so its text is set only then. reloadData
        // drops the labels so new titles are picked up.
        if (!label) {
            label = makeLabel(UIFont::systemFontOfSize(14), Color{0.43, 0.43, 0.45, 1});
            label->setText(*sec.title);
            label->setAdjustsFontSizeToFitWidth(true);
            addSubview(label);
        }
        // Places the label at the bottom of the header: it starts 30 points above the rows' top
        // and is 24 high, leaving 6 points before the first row.
        label->setFrame({kInset, sec.top + kHeaderHeight - 30, width - 2 * kInset, 24});
    }
}

void UITableView::layoutSubviews() {
    UIScrollView::layoutSubviews();
    // The first layout loads everything, and reloadData already lays out the rows.
    if (!m_loaded) {
        reloadData();
        return;
    }
    // The content width follows the bounds, while the height stays as loaded.
    setContentSize({bounds().width(), contentSize().height});
    layoutRows();
}

void UITableView::touchesBegan(const UITouchSet& touches, UIEvent*) {
    // A touch can become a tap only if it arrives alone and no other touch is being watched.
    if (m_tapTouch || touches.count() != 1) return;
    m_tapTouch = touches.anyObject();
    m_tapStart = m_tapTouch->locationInView(nullptr);
}

void UITableView::touchesMoved(const UITouchSet& touches, UIEvent*) {
    for (const auto& t : touches) {
        // Other touches are ignored, and once m_tapTouch is null no touch matches.
        if (t.get() != m_tapTouch) continue;
        const CGPoint p = t->locationInView(nullptr);
        // Any real movement makes it a drag, not a tap on a row.
        if (isDragging() || std::hypot(p.x - m_tapStart.x, p.y - m_tapStart.y) > kTapSlop) m_tapTouch = nullptr;
    }
}

void UITableView::touchesEnded(const UITouchSet& touches, UIEvent*) {
    for (const auto& t : touches) {
        if (t.get() != m_tapTouch) continue;
        // Cleared before any callback, so the delegate's handlers see no tap in progress.
        m_tapTouch = nullptr;
        const CGPoint p = t->locationInView(this);
        const auto path = indexPathForRowAtPoint(p);
        if (!path) continue;
        auto cell = cellForRowAtIndexPath(*path);
        if (cell) {
            const CGRect acc = cell->accessoryButtonFrame();
            const CGPoint inCell = convertPointToView(p, cell.get());
            // The accessory test is done in the cell's own points. A tap there reports the
            // accessory, without selecting the row or sending didSelect.
            if (!acc.isEmpty() && acc.contains(inCell)) {
                if (auto d = tableDelegate()) d->tableViewAccessoryButtonTappedForRowWithIndexPath(this, *path);
                continue;
            }
        }
        // The selection stays after the tap, and the delegate hears of it only once the cell
        // already shows as selected.
        selectRowAtIndexPath(*path, false);
        if (auto d = tableDelegate()) d->tableViewDidSelectRowAtIndexPath(this, *path);
    }
}

// A cancelled touch never becomes a tap.
void UITableView::touchesCancelled(const UITouchSet&, UIEvent*) { m_tapTouch = nullptr; }
