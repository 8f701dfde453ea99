#pragma once

#include <cstdint>
#include <memory>

// Picture buffers of the H.261 codec: a plane of bytes (ImgMem), a picture
// component addressed block by block (ImgComponent), the picture being coded
// or decoded (Frame) and the reference and working stores (FrameStore).

// One plane of width x height bytes, zero-filled.
class ImgMem {
public:
    ImgMem(int width, int height);
    virtual ~ImgMem();

    int width() const noexcept { return m_width; }
    int height() const noexcept { return m_height; }
    int length() const noexcept { return m_length; }
    uint8_t* data() noexcept { return m_data.get(); }
    const uint8_t* data() const noexcept { return m_data.get(); }

private:
    int m_width;
    int m_height;
    int m_length;
    std::unique_ptr<uint8_t[]> m_data;
};

// A luma or chroma plane with a current 8x8 block. Block operations do
// nothing (and answer false) when the block would reach past the plane.
class ImgComponent {
public:
    // factor: 8x8 blocks of this component per macroblock side (2 luma, 1
    // chroma).
    ImgComponent(int width, int height, int factor);
    virtual ~ImgComponent();

    // Current block from the macroblock's place in the picture and the block
    // offset inside the macroblock (8-pixel units).
    void setBlock(int imageType, int gobIndex, int mbIndex, int blockX, int blockY);
    int blockX() const noexcept { return m_x; }
    int blockY() const noexcept { return m_y; }

    bool readBlock(int16_t out[64]) const;
    // Writes the samples limited to 0 .. 255.
    bool writeBlock(const int16_t in[64]);
    // The prediction for the current block from ref at the block moved by
    // (dx, dy) pixels of this component, through the loop filter when asked.
    // False when that block does not lie wholly inside ref.
    bool prediction(const ImgComponent& ref, int dx, int dy, bool filter, uint8_t out[64]) const;
    // Adds the prediction to, or subtracts it from, blk.
    bool addPrediction(int16_t blk[64], const ImgComponent& ref, int dx, int dy, bool filter) const;
    bool subtractPrediction(int16_t blk[64], const ImgComponent& ref, int dx, int dy, bool filter) const;

    int width() const noexcept { return m_width; }
    int height() const noexcept { return m_height; }
    int factor() const noexcept { return m_factor; }
    ImgMem& mem() noexcept { return m_mem; }
    const ImgMem& mem() const noexcept { return m_mem; }

private:
    bool blockFits() const noexcept;

    int m_x = 0;
    int m_y = 0;
    int m_factor;
    int m_width;
    int m_height;
    ImgMem m_mem;
};

// Three components (Y, Cb, Cr) sized by an image type.
class Frame {
public:
    static constexpr int kComponents = 3;

    Frame();
    virtual ~Frame();

    // Creates the components for the image type; false for an unknown type
    // (the components are then dropped).
    bool createComponents(int imageType);
    void dropComponents();
    bool hasComponents() const noexcept { return m_comp[0] != nullptr; }

    ImgComponent* component(int i) noexcept { return m_comp[i].get(); }
    const ImgComponent* component(int i) const noexcept { return m_comp[i].get(); }
    int width(int i) const noexcept { return m_width[i]; }
    int height(int i) const noexcept { return m_height[i]; }

private:
    std::unique_ptr<ImgComponent> m_comp[kComponents];
    int m_width[kComponents] = {0, 0, 0};
    int m_height[kComponents] = {0, 0, 0};
};

// A reconstructed picture with the geometry of a Frame.
class FrameStore {
public:
    static constexpr int kComponents = 3;

    FrameStore();
    virtual ~FrameStore();

    bool createComponents(const Frame& geometry);
    void dropComponents();
    bool hasComponents() const noexcept { return m_comp[0] != nullptr; }
    void clear();
    // Copies each plane of the frame, up to the shorter length.
    void copyFrom(const Frame& frame);
    // The three planes one after the other (Y, Cb, Cr); the bytes written,
    // or -1 (nothing written) when they do not fit capacity.
    int toI420(uint8_t* dst, int capacity) const;

    ImgComponent* component(int i) noexcept { return m_comp[i].get(); }
    const ImgComponent* component(int i) const noexcept { return m_comp[i].get(); }

private:
    std::unique_ptr<ImgComponent> m_comp[kComponents];
};
