#pragma once

#include <cstdint>
#include <vector>

#include "base/strings/UniStr.h"

class UniLogger;

// Where and how one stream is drawn. x and y place the box's top left as
// fractions of the output's width and height; scale sizes the box as a
// fraction of the output; priority orders the drawing (highest on top).
// mask holds the flag bits a layout has set explicitly, so that applying a
// layout changes only those.
struct InternalRendererVCompLayout {
    enum Flags : int32_t {
        HALIGN_RIGHT = 1,
        HALIGN_CENTER = 2,
        VALIGN_BOTTOM = 4,
        VALIGN_CENTER = 8,
        KEEP_ASPECT_RATIO = 16,
        CROP_X = 32,
        CROP_Y = 64,
        IGNORE_IF_INVALID = 128,
        BORDER = 256,
        MOUSE_SELECTABLE = 512,
        MOUSE_MOVE_TO_TOP = 1024,
        MOUSE_DRAGGABLE = 2048,
        IGNORE_HCONSTRAINTS = 4096,
        IGNORE_VCONSTRAINTS = 8192,
        HALIGN_MASK = HALIGN_RIGHT | HALIGN_CENTER,
        VALIGN_MASK = VALIGN_BOTTOM | VALIGN_CENTER,
    };

    double x = 0.0;
    double y = 0.0;
    double scale = 1.0;
    double scaleY = 0.0;  // carried along, read by no composer here
    int32_t priority = 0;
    int32_t flags = KEEP_ASPECT_RATIO;
    int32_t mask = 0;
    uint8_t enabled = 1;
    uint8_t reserved = 0;  // copied along, not used

    bool has(int32_t flag) const { return (flags & flag) != 0; }
};

// The layout of a whole composer: one record per stream name. Layout texts
// are sequences of blocks
//   stream name = { key = value, key = value, ... }
// and only change entries that exist: a layout comes from the composer
// (getLayout) or from addStreamLayout before text is applied to it.
class VideoComposerLayout {
public:
    explicit VideoComposerLayout(const char* name = "");

    const UniStr& getName() const { return m_name; }
    void clear();
    int getCount() const { return static_cast<int>(m_entries.size()); }
    const UniStr& getStreamName(int index) const { return m_entries[static_cast<size_t>(index)].name; }
    // Exact name; -1 when absent.
    int indexOf(const char* streamName) const;
    // False when the name has an entry already.
    bool addStreamLayout(const char* streamName, const InternalRendererVCompLayout& record);
    // False (record untouched) when absent.
    bool getStreamLayout(const char* streamName, InternalRendererVCompLayout& record) const;
    // False when absent: never adds.
    bool setStreamLayout(const char* streamName, const InternalRendererVCompLayout& record);

    // Applies the blocks of text; returns how many were stored. A block with
    // a bad piece changes nothing; only the first block's bad pieces are
    // reported to logger (ERROR), when there is one.
    int setFromString(const char* text, UniLogger* logger);

private:
    struct Entry {
        UniStr name;
        InternalRendererVCompLayout record;
    };

    // One block (the text before its "}"); 1 when stored.
    int applyBlock(std::string_view block, UniLogger* logger);

    UniStr m_name;
    std::vector<Entry> m_entries;
};
