#pragma once

// A point or texture coordinate of the video layer.
struct Vector2f {
    float x = 0.0f;
    float y = 0.0f;

    bool operator==(const Vector2f&) const = default;
};
