#pragma once

#include <cstdint>
#include <string>

// The few operating-system facts the base library needs, in one place so
// that nothing else knows it runs on Linux.
class OsInfo {
public:
    // Logical processors online (sysconf); 0 when the query fails.
    static int processorCount();

    // Hardware model identifier (uname machine, e.g. "x86_64"); empty on failure.
    static std::string machineModel();
    // Kernel name and release (uname sysname / release); empty on failure.
    static std::string systemName();
    static std::string systemVersion();

    // Busy (user + system + nice) and total (busy + idle) ticks summed over
    // the per-processor lines of /proc/stat, wrapping at 32 bits. False
    // (both 0) when the file cannot be read or holds no processor line.
    static bool cpuTicks(uint32_t& busy, uint32_t& total);
    // The same over a /proc/stat text; the aggregate "cpu " line is skipped.
    static bool parseCpuTicks(const char* text, uint32_t& busy, uint32_t& total);

    // Special folders. Each answers a text without a trailing '/' (it may
    // be empty when the source is missing).
    // The process's current directory.
    static std::string currentFolder();
    // $TMPDIR, else "/tmp".
    static std::string tempFolder();
    // The engine's data folder: $XDG_DATA_HOME/vorlix, else
    // $HOME/.local/share/vorlix.
    static std::string dataFolder();
    // The root folder given at start-up (setRootFolder), else $VORLIX_ROOT,
    // else the current directory. It stands for the documents folder and
    // holds the resources in "appdata".
    static std::string rootFolder();
    static void setRootFolder(const std::string& path);
    // Whether a root was given (setRootFolder or $VORLIX_ROOT). With one,
    // every folder of the process lies below it, so that two engines on one
    // machine share nothing.
    static bool hasGivenRoot();
    // <root>/Library with a given root, else dataFolder().
    static std::string libraryFolder();
    // <root>/tmp with a given root (private to the engine, never the shared
    // system folder), else tempFolder().
    static std::string temporaryFolder();
    // The resources: the folder set by setResourceFolder, else <root>/appdata.
    static std::string resourceFolder();
    static void setResourceFolder(const std::string& path);
};
