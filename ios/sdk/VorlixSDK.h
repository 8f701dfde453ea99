#pragma once

class iosCoreJSONWrapper;
class iosVorlixCoreSDK;

// The process's entry to the engine. It sets up the engine's logging from
// "unilog.cfg" in the Documents folder (the runtime root), creates the one
// engine wrapper over the resource folder and hands out the one shared SDK
// object. The shared values are created once under a process-wide mutex and
// read without it afterwards.
class VorlixSDK {
public:
    VorlixSDK() = delete;

    // The shared wrapper, created (with its engine) on first use.
    static iosCoreJSONWrapper* sharedCore();
    // The shared SDK object over sharedCore(), created on first use; it
    // lives as long as the process.
    static iosVorlixCoreSDK* sharedCoreSDK();
    // Creates the wrapper if needed; true (and marked initialised) when
    // there is one.
    static bool initSDK();
    // The shared SDK object once initSDK has succeeded; null before
    // ("Core not valid").
    static iosVorlixCoreSDK* getVorlixCoreSDK();
    // Destroys the shared wrapper (its engine must have quit) and answers a
    // new one with a new engine. Called by the SDK object's stop.
    static iosCoreJSONWrapper* recycleCore();
};
