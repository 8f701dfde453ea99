#pragma once

#include <cstdint>

// One picture's place on the in-call screen as an embedding application
// decides it: whether the record is in force, whether the picture is shown,
// its rectangle in points of the in-call view (y down), mirroring, the white
// frame and fit (1) or fill-and-crop (any other value).
struct StreamPosition {
    bool enabled = false;
    bool shown = false;
    bool flipX = false;
    bool flipY = false;
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    bool drawBorder = false;
    int32_t keepAspectMode = 1;
};

// The process-wide table of the three pictures' positions: the hook
// through which an application that draws its own in-call controls places
// the engine's pictures. Nothing in the engine writes it; the in-call
// screen and the composer read it on the main thread, so an application
// writes it there too (the records have no lock).
class VideoStreamPositions {
public:
    // Records, in the table's order.
    enum Record { LOCAL = 0, REMOTE = 1, PRESENTATION = 2, kRecords = 3 };

    // The three records, made on the first call; the same block after.
    static StreamPosition* getInstance();

    // Shown as the application's own in-call controls answer it: a record
    // not in force leaves the picture shown.
    static bool isShown(Record record);

    // The record of a composer stream: 0 remote, 1 presentation, 2 local;
    // any other index reads the local record.
    static Record recordForStream(int streamIndex);

    // A picture's rectangle as the record decides it, with the mirroring
    // applied (a mirrored side has a negative size and starts at the far
    // edge, so the rectangle stays in place).
    struct Placement {
        float x = 0;
        float y = 0;
        float width = 0;
        float height = 0;
        bool border = false;
        bool keepAspect = true;
    };
    static Placement placement(const StreamPosition& position);
    // The placement of a composer stream; false when its record is not in
    // force (the composer's own layout applies then).
    static bool placementForStream(int streamIndex, Placement& out);
};
