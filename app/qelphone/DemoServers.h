#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The demo's stand-ins, all on 127.0.0.1 under a private folder, started
// in order, each waited for before the next: the provider stub with its
// demo account, the stand-in PXS on a high port (pinned by the product
// file the application then uses), a sipp registrar, and a vorlixd peer in
// standalone mode that answers by itself and sends its synthetic camera
// and tone. stop() (and the destructor) ends them in reverse order and
// reaps every one, so none outlives qelphone.
class DemoServers {
public:
    static constexpr int kStartTimeoutMs = 20000;
    static constexpr int kStopTimeoutMs = 3000;

    // Where the programs and scripts are.
    struct Paths {
        std::string providerStub;  // scripts/qel-provider-stub
        std::string providerData;  // scripts/qel-provider-data.json
        std::string pxsServer;     // the stand-in PXS script
        std::string vorlixd;
        std::string sipp = "sipp";
        std::string python = "/usr/bin/python3";
        std::string openssl = "openssl";
    };

    // The project's own paths (as built).
    static Paths defaultPaths();

    DemoServers(std::string folder, Paths paths);
    ~DemoServers();
    DemoServers(const DemoServers&) = delete;
    DemoServers& operator=(const DemoServers&) = delete;

    // The RTP ports of the demo's two engines (the phone's and the peer's),
    // which share the range; by default each takes the engine's default.
    void setRtpPorts(int low, int high) {
        m_rtpPortLow = low;
        m_rtpPortHigh = high;
    }

    // Starts everything; false (with what is already up stopped) when a
    // step fails, with the reason in error.
    bool start(std::string& error);
    void stop();

    // The names of the processes in the order they started, with their ids
    // (empty before start and after stop).
    struct Process {
        std::string name;
        pid_t pid = -1;
        int stdinFd = -1;
    };
    const std::vector<Process>& processes() const { return m_processes; }

    // What the application is given.
    std::string providerURL() const;  // the REST base URL
    std::string providerCAFile() const;
    std::string productFile() const;  // the engine's product file (PXS pinned)
    std::string peerAddress() const;  // the SIP address the demo dials
    static constexpr const char* kDemoUser = "demo";
    static constexpr const char* kDemoPassword = "demo-password";

    const std::string& folder() const { return m_folder; }

private:
    // Starts a program in a process group of its own, its output into
    // <folder>/<name>.log (and a pipe when wantOutput), stdin from a pipe
    // that stays open while it runs.
    bool launch(const std::string& name, const std::vector<std::string>& args, std::string& error,
                int* outputFd = nullptr);
    bool makeCertificates(std::string& error);
    bool waitForText(int fd, const std::string& text, std::string& error);
    void stopProcess(Process& process);


    std::string m_folder;
    Paths m_paths;
    std::vector<Process> m_processes;
    int m_providerPort = 0;
    int m_pxsPort = 0;
    int m_registrarPort = 0;
    int m_peerPort = 0;
    int m_rtpPortLow = -1;
    int m_rtpPortHigh = -1;
    int m_peerOutput = -1;
};
