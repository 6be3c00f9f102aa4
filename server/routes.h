#pragma once
// Starts the four HTTPS servers (service API and the three source sites) and
// blocks until SIGTERM/SIGINT.
#include <cstddef>
#include <string>

namespace kserver {

struct Options {
    std::string dataDir;
    std::string apiHost = "127.0.0.1";
    std::string preloadHost = "127.0.0.2";
    std::string readerAreaHost = "127.0.0.3";
    std::string primaryHost = "127.0.0.4";
    int port = 0;            // 0 = ephemeral
    int preloadPort = -1;    // -1 = same as `port`
    int readerAreaPort = -1;
    int primaryPort = -1;
    std::string clientVersion = "2.1.2";
    bool enableAdmin = false;
    std::size_t maxBodyBytes = 1024 * 1024;
};

// Returns the process exit code.
int runServers(const Options& options);

} // namespace kserver
