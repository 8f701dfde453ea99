/*
 * Reads the process-wide table of three stream positions and turns a record into a drawable
 * rectangle, mapping a composer stream index to its record on the way.
 */
#include "ios/composer/VideoStreamPositions.h"

StreamPosition* VideoStreamPositions::getInstance() {
    // A function-local static array, initialized once on the first call and kept for the life of
    // the process.
    static StreamPosition records[kRecords];
    return records;
}

bool VideoStreamPositions::isShown(Record record) {
    const StreamPosition& p = getInstance()[record];
    return !p.enabled || p.shown;
}

VideoStreamPositions::Record VideoStreamPositions::recordForStream(int streamIndex) {
    switch (streamIndex) {
        case 0: return REMOTE;
        case 1: return PRESENTATION;
        default: return LOCAL;
    }
}

VideoStreamPositions::Placement VideoStreamPositions::placement(const StreamPosition& position) {
    Placement p;
    p.x = position.x;
    p.y = position.y;
    p.width = position.width;
    p.height = position.height;
    p.border = position.drawBorder;
    p.keepAspect = position.keepAspectMode == 1;
    // Example: x 10 and width 100 mirrored give x 110 and width -100, which covers the same span
    // from the other edge.
    if (position.flipX) {
        p.x += p.width;
        p.width = -p.width;
    }
    if (position.flipY) {
        p.y += p.height;
        p.height = -p.height;
    }
    return p;
}

bool VideoStreamPositions::placementForStream(int streamIndex, Placement& out) {
    const StreamPosition& position = getInstance()[recordForStream(streamIndex)];
    if (!position.enabled) return false;
    out = placement(position);
    return true;
}
