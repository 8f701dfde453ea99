#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ios/platform/capture/CaptureDevice.h"
#include "ios/platform/capture/PixelBuffer.h"

class CaptureSession;
class VideoDataOutput;

// A camera as an input of a session.
class CaptureDeviceInput {
public:
    // Null when the device gives no input (or there is no device).
    static std::shared_ptr<CaptureDeviceInput> create(std::shared_ptr<CaptureDevice> device);
    const std::shared_ptr<CaptureDevice>& device() const { return m_device; }

private:
    explicit CaptureDeviceInput(std::shared_ptr<CaptureDevice> device) : m_device(std::move(device)) {}
    std::shared_ptr<CaptureDevice> m_device;
};

// Told of every picture of a video data output, on the output's serial
// thread, one at a time. The buffer is valid only during the call.
class SampleBufferDelegate {
public:
    virtual ~SampleBufferDelegate() = default;
    virtual void captureOutput(VideoDataOutput& output, PixelBuffer& buffer) = 0;
};

// The frame source of a session: while the session runs, its serial thread
// films the session's first input at the camera's frame rate (its fixed
// rate when one is set, else the first range's maximum) and hands each
// NV12 picture to the delegate. A picture that would come while the
// delegate is still busy is dropped, the way a camera discards late
// frames.
class VideoDataOutput {
public:
    // When no camera rate is known.
    static constexpr int64_t kDefaultFrameDurationNs = 33333333;

    VideoDataOutput();
    ~VideoDataOutput();
    VideoDataOutput(const VideoDataOutput&) = delete;
    VideoDataOutput& operator=(const VideoDataOutput&) = delete;

    void setAlwaysDiscardsLateVideoFrames(bool discard) { m_discardLate = discard; }
    bool alwaysDiscardsLateVideoFrames() const { return m_discardLate; }
    // Only '420v' is offered; false for any other format.
    bool setPixelFormat(uint32_t format);
    // Bytes per row of the pictures (such as 384 for 352 wide); 0 packs them.
    void setBytesPerRow(int bytesPerRow) { m_bytesPerRow = bytesPerRow; }
    // The delegate and the label of the serial thread that calls it.
    // Returns after a picture in progress was handed over, so the old
    // delegate is not called again; never call it from the delegate.
    void setSampleBufferDelegate(SampleBufferDelegate* delegate, const std::string& queueLabel);
    const std::string& queueLabel() const { return m_label; }
    // "Width", "Height" (of the session's preset) and "PixelFormatType";
    // empty outside a session.
    std::map<std::string, int64_t> videoSettings() const;
    uint64_t framesDelivered() const { return m_delivered.load(); }

private:
    friend class CaptureSession;
    void attach(CaptureSession* session);
    void startThread();
    void stopThread();
    void run();

    std::atomic<bool> m_discardLate{true};
    std::atomic<int> m_bytesPerRow{0};
    std::string m_label = "capture.output";
    std::mutex m_deliveryMutex;  // held while the delegate runs
    SampleBufferDelegate* m_delegate = nullptr;
    std::atomic<CaptureSession*> m_session{nullptr};
    std::atomic<uint64_t> m_delivered{0};
    std::mutex m_threadMutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

// A capture session: inputs (cameras), outputs, the preset that gives the
// picture size, and running. Configuration may change while it runs; a
// begin/commit pair groups changes. Start and stop may be called from any
// thread; stop returns after the output's thread ended.
class CaptureSession {
public:
    CaptureSession() = default;
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    void setUsesApplicationAudioSession(bool uses) { m_usesAppAudio = uses; }
    bool usesApplicationAudioSession() const { return m_usesAppAudio; }

    void beginConfiguration();
    void commitConfiguration();
    bool isConfiguring() const;

    // Accepted when not in the session already, its device takes the
    // current preset and accepts sessions, and no other input is there.
    bool canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const;
    bool addInput(const std::shared_ptr<CaptureDeviceInput>& input);
    void removeInput(const std::shared_ptr<CaptureDeviceInput>& input);
    bool hasInput(const std::shared_ptr<CaptureDeviceInput>& input) const;
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs() const;

    // One video data output per session.
    bool canAddOutput(const std::shared_ptr<VideoDataOutput>& output) const;
    bool addOutput(const std::shared_ptr<VideoDataOutput>& output);

    // Known presets every input's device takes.
    bool canSetSessionPreset(const std::string& preset) const;
    bool setSessionPreset(const std::string& preset);
    std::string sessionPreset() const;

    void startRunning();
    void stopRunning();
    bool isRunning() const;

    // The camera the output films (first input's device), or null.
    std::shared_ptr<CaptureDevice> camera() const;
    // The preset's picture size.
    void frameSize(int& width, int& height) const;

private:
    bool presetTakenLocked(const std::string& preset) const;

    mutable std::mutex m_mutex;
    bool m_usesAppAudio = true;
    int m_configuring = 0;
    std::vector<std::shared_ptr<CaptureDeviceInput>> m_inputs;
    std::shared_ptr<VideoDataOutput> m_output;
    std::string m_preset = "high";
    bool m_running = false;
};
