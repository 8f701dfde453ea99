/*
 * Implements synthetic Linux audio devices: a process-wide catalog of device specs, a paced thread
 * driver, a sine or looped-WAV microphone and a speaker that records to a WAV file. The
 * enumerators read the catalog whenever they are asked, so names and the device made for an index
 * follow what the catalog holds at that moment. Each device drives its work through a
 * LinuxPacedLoop whose step makes or pulls one 10 ms block, and the device's start and stop map
 * onto the loop's. The speaker's step stops its own loop when a listener answers false.
 */
#include "engine/platform/LinuxAudioDevices.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "base/streams/FileStream.h"
#include "base/core/UniRef.h"
#include "codec/audio/DecoderWAV.h"
#include "engine/platform/EnginePlatform.h"

// ---- LinuxPacedLoop

LinuxPacedLoop::LinuxPacedLoop(const char* name, int periodMs, std::function<void()> step)
    : m_name(name), m_periodNs([periodMs] { return int64_t{periodMs} * 1000000; }), m_step(std::move(step)) {}

LinuxPacedLoop::LinuxPacedLoop(const char* name, std::function<int64_t()> periodNs, std::function<void()> step)
    : m_name(name), m_periodNs(std::move(periodNs)), m_step(std::move(step)) {}

// stop joins the thread, so the step never runs against members already destroyed.
LinuxPacedLoop::~LinuxPacedLoop() { stop(); }

void LinuxPacedLoop::start() {
    // The mutex serialises start against stop; a second start while running is a no-op.
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_running.load()) return;
    if (m_thread.joinable()) m_thread.join();  // ended by itself earlier
    m_stop = false;
    m_running = true;
    // The old thread was joined above, because assigning to a std::thread that is still joinable
    // terminates the process.
    m_thread = std::thread([this] { run(); });
}

// The thread is moved out under the lock and joined outside it, since run needs the same mutex to
// see m_stop and joining while holding it would deadlock.
void LinuxPacedLoop::stop() {
    std::thread t;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_stop = true;
        // A thread cannot join itself, so from inside the step only the flag is set; run sees it
        // after the step returns and clears m_running itself.
        if (m_thread.get_id() == std::this_thread::get_id()) return;
        t = std::move(m_thread);
    }
    // Wakes wait_until at once instead of letting it sleep out the period.
    m_wake.notify_all();
    if (t.joinable()) t.join();
    m_running = false;
}

void LinuxPacedLoop::run() {
    // Not the name of the thread that started the device.
    pthread_setname_np(pthread_self(), m_name);
    // Deadlines advance from the start time, not from the end of each step, so a 3 ms step in a 10
    // ms period still runs every 10 ms without drift.
    auto next = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        // The step runs without the mutex, so stop can set the flag meanwhile and a long step
        // never blocks start or stop.
        lock.unlock();
        m_step();
        lock.lock();
        // Read every cycle with a 1 ms floor: periodMs 10 gives 10000000 ns, and zero or a
        // negative value gives 1 ms.
        const auto period = std::chrono::nanoseconds(std::max<int64_t>(m_periodNs(), 1000000));
        next += period;
        // Far behind (a loaded machine): catch up from now, not in a burst.
        const auto now = std::chrono::steady_clock::now();
        // With a 10 ms period and a 150 ms stall, next lies 140 ms behind, past the 100 ms limit,
        // so one step runs now and later ones keep 10 ms spacing instead of firing 14 times in a
        // row.
        if (next + 10 * period < now) next = now;
        // The predicate returns at once if stop was already set and ignores spurious wakeups.
        m_wake.wait_until(lock, next, [this] { return m_stop; });
    }
    // Also reached when the loop ends on its own, so isRunning turns false and the next start
    // joins this thread.
    m_running = false;
}

// ---- catalog

bool isResourcePlayerClass(UniDevice::DeviceClass deviceClass) {
    return deviceClass == UniDevice::RESOURCE_PLAYER_AUDIO || deviceClass == UniDevice::FLASHER ||
           deviceClass == UniDevice::VIBRATOR || deviceClass == UniDevice::RINGER;
}

// Built on first use; its constructor loads the built-in set.
LinuxAudioDeviceCatalog& LinuxAudioDeviceCatalog::instance() {
    static LinuxAudioDeviceCatalog c;
    return c;
}

LinuxAudioDeviceCatalog::LinuxAudioDeviceCatalog() { reset(); }

// An entry is keyed by class, name and notification flag, so the same speaker name can sit in both
// lists; a repeat replaces the entry in place and keeps its order.
void LinuxAudioDeviceCatalog::add(const LinuxAudioDeviceSpec& spec) {
    std::lock_guard<std::mutex> g(m_mutex);
    for (LinuxAudioDeviceSpec& s : m_specs)
        if (s.deviceClass == spec.deviceClass && s.name == spec.name && s.notification == spec.notification) {
            s = spec;
            return;
        }
    m_specs.push_back(spec);
}

// Matches class and name whatever the notification flag, and removes only the first match.
bool LinuxAudioDeviceCatalog::remove(UniDevice::DeviceClass deviceClass, const std::string& name) {
    std::lock_guard<std::mutex> g(m_mutex);
    for (auto it = m_specs.begin(); it != m_specs.end(); ++it)
        if (it->deviceClass == deviceClass && it->name == name) {
            m_specs.erase(it);
            return true;
        }
    return false;
}

void LinuxAudioDeviceCatalog::reset() {
    // reset runs clear and add, which each take the mutex themselves, so reset itself must not
    // hold it.
    clear();
    // With the spec defaults this is a capturer at 16000 Hz giving a 440 Hz sine of amplitude
    // 8000, because it has no wavPath.
    LinuxAudioDeviceSpec mic;
    mic.name = "Sine Microphone";
    add(mic);
    LinuxAudioDeviceSpec wav;
    wav.deviceClass = UniDevice::RENDERER_AUDIO;
    wav.name = "WAV Speaker";
    wav.wavPath = "speaker.wav";
    add(wav);
    LinuxAudioDeviceSpec null;
    null.deviceClass = UniDevice::RENDERER_AUDIO;
    null.name = "Null Speaker";
    add(null);

    // Copied from the WAV speaker so the renderer class and rate carry over; the notification flag
    // keeps it out of the speakers' own list.
    LinuxAudioDeviceSpec note = wav;
    note.name = "WAV Notification";
    note.wavPath = "notification.wav";
    note.notification = true;
    add(note);
    for (auto [cls, name] : {std::pair{UniDevice::RINGER, "Ringer"}, std::pair{UniDevice::VIBRATOR, "Vibrator"},
                             std::pair{UniDevice::FLASHER, "Flasher"}}) {
        LinuxAudioDeviceSpec d;
        d.deviceClass = cls;
        d.name = name;
        d.notification = true;
        add(d);
    }
}

void LinuxAudioDeviceCatalog::clear() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_specs.clear();
}

// Copies are returned so callers use them after the lock is released, while others edit the
// catalog.
std::vector<LinuxAudioDeviceSpec> LinuxAudioDeviceCatalog::list(UniDevice::DeviceClass deviceClass) const {
    std::lock_guard<std::mutex> g(m_mutex);
    std::vector<LinuxAudioDeviceSpec> out;
    for (const LinuxAudioDeviceSpec& s : m_specs)
        if (s.deviceClass == deviceClass && !s.notification) out.push_back(s);
    return out;
}

std::vector<LinuxAudioDeviceSpec> LinuxAudioDeviceCatalog::listNotification() const {
    std::lock_guard<std::mutex> g(m_mutex);
    std::vector<LinuxAudioDeviceSpec> out;
    for (const LinuxAudioDeviceSpec& s : m_specs)
        if (s.notification || isResourcePlayerClass(s.deviceClass)) out.push_back(s);
    return out;
}

namespace {

bool findSpec(UniDevice::DeviceClass deviceClass, const UniStr& name, LinuxAudioDeviceSpec& out) {
    // A snapshot of the class's own list; the first entry with that name wins.
    for (const LinuxAudioDeviceSpec& s : LinuxAudioDeviceCatalog::instance().list(deviceClass))
        if (name.view() == s.name) {
            out = s;
            return true;
        }
    return false;
}

// Catalog order is kept, so after reset the default microphone is "Sine Microphone" and the
// default speaker is "WAV Speaker".
UniStrArray namesOf(UniDevice::DeviceClass deviceClass) {
    UniStrArray names;
    for (const LinuxAudioDeviceSpec& s : LinuxAudioDeviceCatalog::instance().list(deviceClass))
        names.add(s.name.c_str());
    return names;
}

// 16-bit mono samples of a PCM WAV file (first channel; 8-bit widened).
std::vector<int16_t> loadWavMono(const std::string& path) {
    std::vector<int16_t> out;
    UniRef<ReaderFile> file(new ReaderFile(path.c_str()));
    DecoderWAV wav(file.get());
    const int channels = wav.getChannels();
    const int bits = wav.getBitsPerSample();
    // An empty result makes the microphone fall back to its sine.
    if (channels <= 0 || (bits != 8 && bits != 16)) return out;
    // Stereo 16-bit gives a 4-byte frame, of which only the first 2 bytes are kept; the buffer
    // holds 1024 frames.
    const int frame = channels * bits / 8;
    std::vector<uint8_t> buf(static_cast<size_t>(frame) * 1024);
    for (;;) {
        const int n = wav.read(buf.data(), static_cast<int>(buf.size()));
        if (n <= 0) break;
        for (int i = 0; i + frame <= n; i += frame) {
            if (bits == 16) {
                int16_t s;
                // memcpy reads the two bytes without assuming the buffer is aligned for int16_t.
                std::memcpy(&s, &buf[static_cast<size_t>(i)], 2);
                out.push_back(s);
            } else {
                // 8-bit WAV is unsigned around 128: a byte of 255 becomes 32512 and a byte of 0
                // becomes -32768.
                out.push_back(static_cast<int16_t>((buf[static_cast<size_t>(i)] - 128) << 8));
            }
        }
    }
    return out;
}

// Writes the low byte first: v 0x1234 with n 2 gives 0x34 then 0x12.
void putLE(uint8_t* p, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void writeLinuxWavHeader(FILE* f, int rate, uint32_t dataBytes) {
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    // The RIFF size counts from byte 8: the remaining 36 header bytes plus the data.
    putLE(h + 4, 36 + dataBytes, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    putLE(h + 16, 16, 4);
    putLE(h + 20, 1, 2);
    putLE(h + 22, 1, 2);
    putLE(h + 24, static_cast<uint32_t>(rate), 4);
    // Byte rate for 16-bit mono is rate times 2, so 16000 gives 32000; block align is 2 bytes.
    putLE(h + 28, static_cast<uint32_t>(rate) * 2, 4);
    putLE(h + 32, 2, 2);
    putLE(h + 34, 16, 2);
    std::memcpy(h + 36, "data", 4);
    putLE(h + 40, dataBytes, 4);
    // Writing at the start leaves the position at byte 44, so appenders must seek to the end.
    std::fseek(f, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, f);
}

// ---- microphone

LinuxCapturerAudio::LinuxCapturerAudio(const LinuxAudioDeviceSpec& spec)
    : CapturerAudio(spec.name.c_str(), DEVICE_IMPL_PLATFORM_MIC),
      m_spec(spec),
      m_block(static_cast<size_t>(spec.sampleRate * kBlockMs / 1000)),
      m_loop("LinuxMicrophone", kBlockMs, [this] { deliverBlock(); }) {
    // Loaded once here; an unreadable or unsupported file leaves it empty, and the sine is used.
    if (!m_spec.wavPath.empty()) m_loopSamples = loadWavMono(m_spec.wavPath);
}

LinuxCapturerAudio::~LinuxCapturerAudio() { m_loop.stop(); }

bool LinuxCapturerAudio::handle_start(int) {
    m_loop.start();
    return true;
}

bool LinuxCapturerAudio::handle_stop(int) {
    m_loop.stop();
    return true;
}

bool LinuxCapturerAudio::setMute(bool mute) {
    m_muted = mute;
    return true;
}

void LinuxCapturerAudio::deliverBlock() {
    const size_t n = m_block.size();
    // m_position runs on across blocks, so the sine phase is continuous and a 1000-sample loop at
    // position 1005 plays sample 5.
    for (size_t i = 0; i < n; ++i, ++m_position) {
        if (!m_loopSamples.empty()) {
            m_block[i] = m_loopSamples[static_cast<size_t>(m_position) % m_loopSamples.size()];
        } else {
            const double t = static_cast<double>(m_position) / m_spec.sampleRate;
            m_block[i] = static_cast<int16_t>(
                std::lround(m_spec.amplitude * std::sin(2 * std::numbers::pi * m_spec.frequency * t)));
        }
    }
    // Muting zeroes the block after generation, so the position still advances and unmuting
    // resumes in phase.
    if (m_muted.load()) std::fill(m_block.begin(), m_block.end(), 0);
    ++m_blocks;
    // The size is in bytes: 160 samples give 320.
    dispatch(m_block.data(), static_cast<int>(n * sizeof(int16_t)));
}

// ---- speaker

LinuxRendererAudio::LinuxRendererAudio(const LinuxAudioDeviceSpec& spec)
    : RendererAudio(spec.name.c_str(), DEVICE_IMPL_PLATFORM_RENDERER),
      m_spec(spec),
      m_block(static_cast<size_t>(spec.sampleRate * kBlockMs / 1000)),
      m_loop("LinuxSpeaker", kBlockMs, [this] {
          if (!pullBlock()) {
              m_started = false;
              // m_started is cleared before the stop request, so isStarted turns false as soon as
              // a listener ends playback.
              m_loop.stop();  // only asks: the thread ends after this step
          }
      }) {}

LinuxRendererAudio::~LinuxRendererAudio() {
    // The loop is stopped before the file is closed so no step writes afterwards; the lock also
    // covers a pullBlock called directly on another thread.
    m_loop.stop();
    std::lock_guard<std::mutex> g(m_fileMutex);
    if (m_file) std::fclose(m_file);
}

bool LinuxRendererAudio::handle_setStarted(bool on, int) {
    if (on) {
        m_started = true;
        m_loop.start();
    } else {
        m_started = false;
        m_loop.stop();
    }
    return true;
}

bool LinuxRendererAudio::setMute(bool mute) {
    m_muted = mute;
    return true;
}

bool LinuxRendererAudio::pullBlock() {
    // Zeroed first, so a listener that writes nothing yields silence.
    std::fill(m_block.begin(), m_block.end(), 0);
    const bool more = requestData(m_block.data(), static_cast<int>(m_block.size() * sizeof(int16_t)), 0);
    if (!more) {
        // On false nothing is written and the block is not counted.
        notifyStopRequested();
        return false;
    }
    // Listeners are still pulled while muted, so they keep consuming data; only silence is
    // recorded.
    if (m_muted.load()) std::fill(m_block.begin(), m_block.end(), 0);
    ++m_blocks;
    writeBlock(m_block.data(), static_cast<int>(m_block.size()));
    return true;
}

void LinuxRendererAudio::writeBlock(const int16_t* samples, int count) {
    if (m_spec.wavPath.empty()) return;
    std::lock_guard<std::mutex> g(m_fileMutex);
    // Opened lazily on the first block and kept open for the device's life; O_TRUNC replaces any
    // earlier recording at that path.
    if (!m_file) {
        // Recordings of what was played stay private to the user.
        std::string path = m_spec.wavPath;
        // "speaker.wav" becomes the documents folder plus "/speaker.wav".
        if (path[0] != '/') path = EnginePlatform::documentsFolder() + "/" + path;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        // On success the stream owns the descriptor; on failure it must be closed here.
        m_file = ::fdopen(fd, "w+b");
        if (!m_file) {
            ::close(fd);
            return;
        }
        // A zero-length header makes the file a valid WAV even before any samples arrive.
        writeLinuxWavHeader(m_file, m_spec.sampleRate, 0);
    }
    // The header write left the position at byte 44.
    std::fseek(m_file, 0, SEEK_END);
    std::fwrite(samples, sizeof(int16_t), static_cast<size_t>(count), m_file);
    // A 160-sample block adds 320 bytes.
    m_dataBytes += static_cast<uint32_t>(count * sizeof(int16_t));
    // Kept a whole file after every block, so a reader never sees a stale size.
    writeLinuxWavHeader(m_file, m_spec.sampleRate, m_dataBytes);
    std::fflush(m_file);
}

// ---- enumerators

CapturerAudio* LinuxEnumeratorCapturerAudio::createCapturerAudio(int index) {
    LinuxAudioDeviceSpec spec;
    // The index becomes a name through the base enumerator and is then looked up again in the
    // catalog; an entry removed meanwhile, or one marked not creatable, gives null.
    if (!findSpec(UniDevice::CAPTURER_AUDIO, getDeviceName(index), spec) || !spec.creatable) return nullptr;
    return new LinuxCapturerAudio(spec);
}

UniStrArray LinuxEnumeratorCapturerAudio::getDeviceNames() { return namesOf(UniDevice::CAPTURER_AUDIO); }

UniStr LinuxEnumeratorCapturerAudio::getDefaultName() {
    UniStrArray n = namesOf(UniDevice::CAPTURER_AUDIO);
    // An empty catalog list gives an empty name, meaning no default device.
    return n.size() > 0 ? n.get(0) : UniStr("");
}

RendererAudio* LinuxEnumeratorRendererAudio::createRendererAudio(int index) {
    LinuxAudioDeviceSpec spec;
    if (!findSpec(UniDevice::RENDERER_AUDIO, getDeviceName(index), spec) || !spec.creatable) return nullptr;
    return new LinuxRendererAudio(spec);
}

UniStrArray LinuxEnumeratorRendererAudio::getDeviceNames() { return namesOf(UniDevice::RENDERER_AUDIO); }

UniStr LinuxEnumeratorRendererAudio::getDefaultName() {
    UniStrArray n = namesOf(UniDevice::RENDERER_AUDIO);
    return n.size() > 0 ? n.get(0) : UniStr("");
}
