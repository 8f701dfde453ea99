/*
 * Parses layout text into the per-stream records of a VideoComposerLayout, whose list is searched
 * by exact name. setFromString cuts the text into blocks at each closing brace and hands them,
 * last to first, to applyBlock. applyBlock starts from the stream's stored record, applies each
 * comma-separated key = value piece through applyPiece, and stores the result only when every
 * piece was good and the stream is already listed. Alignment and flag keys go through setBits,
 * which changes flags and also records the bits in mask.
 */
#include "media/VideoComposerLayout.h"

#include <strings.h>

#include <cstdlib>
#include <string>

#include "base/logging/UniLogger.h"

namespace {

using Layout = InternalRendererVCompLayout;

constexpr std::string_view kSpace = " \t\r\n";

// Strips spaces, tabs and line ends at both ends; text made only of those gives an empty view, and
// " a b " gives "a b".
std::string_view trim(std::string_view s) {
    const size_t b = s.find_first_not_of(kSpace);
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(kSpace);
    return s.substr(b, e - b + 1);
}

// The C library's conversions, on a bounded piece of text.
int toInt(std::string_view v) { return std::atoi(std::string(v).c_str()); }
double toDouble(std::string_view v) { return std::atof(std::string(v).c_str()); }
// True for "true" in any letter case or for any nonzero integer, so "1" enables and "yes" gives
// false.
bool toBool(std::string_view v) {
    return (v.size() == 4 && strncasecmp(v.data(), "true", 4) == 0) || toInt(v) != 0;
}

struct FlagKey {
    const char* key;
    int32_t bit;
};

// Keys that each stand for one flag; a flag is set only for the exact value "true", and any other
// value, even "TRUE" or "1", clears it, unlike enabled, which goes through toBool.
constexpr FlagKey kFlagKeys[] = {
    {"keep_aspect_ratio", Layout::KEEP_ASPECT_RATIO},
    {"crop_x", Layout::CROP_X},
    {"crop_y", Layout::CROP_Y},
    {"ignore_if_invalid", Layout::IGNORE_IF_INVALID},
    {"border", Layout::BORDER},
    {"mouse_selectable", Layout::MOUSE_SELECTABLE},
    {"mouse_move_to_top", Layout::MOUSE_MOVE_TO_TOP},
    {"mouse_draggable", Layout::MOUSE_DRAGGABLE},
    {"ignore_hconstraints", Layout::IGNORE_HCONSTRAINTS},
    {"ignore_vconstraints", Layout::IGNORE_VCONSTRAINTS},
};

// Replaces the bits of pairMask with bits and marks the whole pair as explicit. With flags 26,
// halign = right gives (26 & ~3) | 1 = 25 and adds 3 to mask.
void setBits(Layout& r, int32_t pairMask, int32_t bits) {
    r.flags = (r.flags & ~pairMask) | bits;
    r.mask |= pairMask;
}

// Applies one key = value piece; false when it is bad.
bool applyPiece(Layout& r, std::string_view key, std::string_view value) {
    if (key == "enabled") {
        r.enabled = toBool(value) ? 1 : 0;
    } else if (key == "priority") {
        // Numbers go through atoi and atof, so a value that is no number stores 0 and is not
        // treated as bad.
        r.priority = toInt(value);
    } else if (key == "x") {
        r.x = toDouble(value);
    } else if (key == "y") {
        r.y = toDouble(value);
    } else if (key == "scale") {
        r.scale = toDouble(value);
    } else if (key == "scaleY") {
        r.scaleY = toDouble(value);
    } else if (key == "halign") {
        // left and top are the absence of both bits of their pair.
        if (value == "left") setBits(r, Layout::HALIGN_MASK, 0);
        else if (value == "center") setBits(r, Layout::HALIGN_MASK, Layout::HALIGN_CENTER);
        else if (value == "right") setBits(r, Layout::HALIGN_MASK, Layout::HALIGN_RIGHT);
        else return false;
    } else if (key == "valign") {
        if (value == "top") setBits(r, Layout::VALIGN_MASK, 0);
        else if (value == "center") setBits(r, Layout::VALIGN_MASK, Layout::VALIGN_CENTER);
        else if (value == "bottom") setBits(r, Layout::VALIGN_MASK, Layout::VALIGN_BOTTOM);
        else return false;
    } else {
        for (const auto& f : kFlagKeys) {
            if (key == f.key) {
                setBits(r, f.bit, value == "true" ? f.bit : 0);
                return true;
            }
        }
        // An unknown key makes the whole block rejected.
        return false;
    }
    return true;
}

}  // namespace

VideoComposerLayout::VideoComposerLayout(const char* name) : m_name(name) {}

void VideoComposerLayout::clear() { m_entries.clear(); }

int VideoComposerLayout::indexOf(const char* streamName) const {
    // A null name compares equal to an empty one; a linear search returns the first entry with the
    // exact name.
    const std::string_view n = streamName ? std::string_view(streamName) : std::string_view();
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].name.view() == n) return static_cast<int>(i);
    return -1;
}

bool VideoComposerLayout::addStreamLayout(const char* streamName, const InternalRendererVCompLayout& record) {
    // Refusing duplicates keeps names unique, so the first match in indexOf is the only one.
    if (indexOf(streamName) >= 0) return false;
    m_entries.push_back({UniStr(streamName), record});
    return true;
}

bool VideoComposerLayout::getStreamLayout(const char* streamName, InternalRendererVCompLayout& record) const {
    const int i = indexOf(streamName);
    if (i < 0) return false;
    record = m_entries[static_cast<size_t>(i)].record;
    return true;
}

bool VideoComposerLayout::setStreamLayout(const char* streamName, const InternalRendererVCompLayout& record) {
    const int i = indexOf(streamName);
    if (i < 0) return false;
    m_entries[static_cast<size_t>(i)].record = record;
    return true;
}

int VideoComposerLayout::setFromString(const char* text, UniLogger* logger) {
    if (!text) return 0;
    // Cut the text into blocks at each "}"; a remainder that has no "}", or
    // starts with one, ends the sequence.
    std::vector<std::string_view> blocks;
    // For "A = {x=1} B = {y=2}" the blocks are "A = {x=1" and "B = {y=2"; trailing text without a
    // closing brace is dropped.
    std::string_view rest(text);
    while (true) {
        const size_t close = rest.find('}');
        if (close == std::string_view::npos || close == 0) break;
        blocks.push_back(rest.substr(0, close));
        rest = trim(rest.substr(close + 1));
        if (rest.empty()) break;
    }
    // Later blocks are applied first, so where two blocks name one stream
    // the earlier one has the last word; only the first block may report.
    int count = 0;
    // The test i-- > 0 runs i from size-1 down to 0 without the unsigned counter wrapping.
    for (size_t i = blocks.size(); i-- > 0;) count += applyBlock(blocks[i], i == 0 ? logger : nullptr);
    return count;
}

int VideoComposerLayout::applyBlock(std::string_view block, UniLogger* logger) {
    block = trim(block);
    const size_t eq = block.find('=');
    // The name is the text before the first '='; a block without '=' is ignored.
    const std::string streamName(trim(block.substr(0, eq == std::string_view::npos ? block.size() : eq)));
    if (streamName.empty() || eq == std::string_view::npos) return 0;

    Layout record;
    // Starting from the stored record means keys the block leaves out keep their values; for an
    // unlisted stream this call fails, and so does the later setStreamLayout, giving 0.
    getStreamLayout(streamName.c_str(), record);

    const size_t open = block.find('{');
    // Without a '{' there are no pieces, and a listed stream is stored unchanged and counted as 1.
    std::string_view keys = open == std::string_view::npos ? std::string_view() : trim(block.substr(open + 1));
    bool bad = false;
    while (!keys.empty()) {
        const size_t comma = keys.find(',');
        const std::string_view piece = keys.substr(0, comma);
        keys = comma == std::string_view::npos ? std::string_view() : keys.substr(comma + 1);
        if (piece.empty()) continue;
        const size_t pe = piece.find('=');
        const std::string_view key = trim(piece.substr(0, pe));
        const std::string_view value = pe == std::string_view::npos ? std::string_view() : trim(piece.substr(pe + 1));
        bool pieceBad = key.empty() || value.empty();
        // Pieces whose key starts with '#' are skipped as comments, but only when they also have a
        // value.
        if (!pieceBad && key.front() == '#') continue;
        // After the first bad piece no further piece is applied, and every later non-comment piece
        // is logged as well.
        if (!pieceBad && !bad) pieceBad = !applyPiece(record, key, value);
        bad = bad || pieceBad;
        if (bad && logger)
            logger->error("VideoComposerLayout::setFromString: token name=\"%s\", value=\"%s\"",
                          std::string(key).c_str(), std::string(value).c_str());
    }
    // The record is a local copy, so rejecting the block leaves the stored entry as it was.
    if (bad) return 0;
    return setStreamLayout(streamName.c_str(), record) ? 1 : 0;
}
