// The camera device's conversion of one NV12 picture to I420 in each of its
// paths (quarter turns into a pillar box, half turn, straight), beside the
// plain nv12ToI420 copy of the same picture: the ratio is the cost of
// turning.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/core/UniRef.h"
#include "ios/devices/CameraManager.h"
#include "ios/devices/iOSCameraDevices.h"
#include "ios/platform/Application.h"
#include "ios/platform/capture/CaptureDevice.h"
#include "ios/platform/capture/FrameSource.h"
#include "codec/picture/PixelFormatConverter.h"

namespace {

// 352 x 288 comes from a front camera's session; 1280 x 720 is the
// virtual camera's size, which takes pictures all the same.
UniRef<CapturerVideo_iOSCamera> deviceOfWidth(int width) {
    CameraManager::resetSharedCameraManager();
    if (width == 352) {
        CaptureDevice::Config front;
        front.position = CaptureDevice::POSITION_FRONT;
        CaptureDevice::setDevices({std::make_shared<CaptureDevice>(front)});
        return UniRef<CapturerVideo_iOSCamera>(new CapturerVideo_iOSCamera(CameraManager::kFrontCameraName));
    }
    CaptureDevice::setDevices({});
    return UniRef<CapturerVideo_iOSCamera>(new CapturerVideo_iOSCamera(CameraManager::kVirtualCameraName));
}

// range(0): width (352 or 1280); range(1): orientation 1 to 4.
void BM_OnCameraFrame(benchmark::State& state) {
    const int w = int(state.range(0)), h = w == 352 ? 288 : 720;
    UniRef<CapturerVideo_iOSCamera> dev = deviceOfWidth(w);
    Application::shared().driveOrientation(int(state.range(1)));
    PixelBuffer pb(w, h);
    SyntheticPatternSource().render(pb, 7);
    for (auto _ : state) {
        dev->onCameraFrame(&pb, false);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 3 / 2);
}
BENCHMARK(BM_OnCameraFrame)->ArgsProduct({{352, 1280}, {1, 2, 3, 4}});

void BM_Nv12ToI420(benchmark::State& state) {
    const int w = int(state.range(0)), h = w == 352 ? 288 : 720;
    PixelBuffer pb(w, h);
    SyntheticPatternSource().render(pb, 7);
    std::vector<uint8_t> out(size_t(w) * h * 3 / 2);
    for (auto _ : state) {
        PixelFormatConverter::nv12ToI420(pb.baseAddress(0), pb.baseAddress(1), out.data(), w, h);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 3 / 2);
}
BENCHMARK(BM_Nv12ToI420)->Arg(352)->Arg(1280);

}  // namespace
