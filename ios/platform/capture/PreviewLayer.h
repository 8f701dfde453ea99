#pragma once

#include <string>
#include <vector>

class CaptureSession;

struct LayerRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool contains(double px, double py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// A layer of the screen's layer tree as a model: its frame in its
// superlayer's coordinates and its place in the tree. Nothing is drawn.
class Layer {
public:
    Layer() = default;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
    // Leaves the tree: off its superlayer, and its sublayers off it.
    virtual ~Layer();

    LayerRect frame;

    // Moves sub here from wherever it was.
    void addSublayer(Layer* sub);
    void removeFromSuperlayer();
    Layer* superlayer() const { return m_super; }
    const std::vector<Layer*>& sublayers() const { return m_subs; }

private:
    Layer* m_super = nullptr;
    std::vector<Layer*> m_subs;
};

// The camera's preview on a session: its connection's orientation, how the
// picture fills the frame and whether it mirrors by itself.
class PreviewLayer : public Layer {
public:
    static constexpr const char* kGravityResizeAspectFill = "AVLayerVideoGravityResizeAspectFill";

    explicit PreviewLayer(CaptureSession* session) : m_session(session) {}
    CaptureSession* session() const { return m_session; }

    bool connectionSupportsVideoOrientation() const { return true; }
    int videoOrientation = 1;  // portrait
    std::string videoGravity = "AVLayerVideoGravityResizeAspect";
    bool automaticallyAdjustsVideoMirroring = false;

private:
    CaptureSession* m_session;
};
