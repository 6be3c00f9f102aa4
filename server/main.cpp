// kestrova-server: the reference Kestrova service and the three demo chapter
// source sites, over HTTPS on loopback addresses.
#include "common.h"
#include "routes.h"

#include <QCoreApplication>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The help text shown by --help, and after a missing value or an unknown option.
const char* kUsage =
    "Usage: kestrova-server [options]\n"
    "  --data DIR              data folder (default $KESTROVA_SERVER_DATA or ~/.local/share/kestrova-server)\n"
    "  --port N                port of every server (0 = an ephemeral port each; default 0)\n"
    "  --host ADDR             API address (default 127.0.0.1)\n"
    "  --preload-host ADDR     preload-script site address (default 127.0.0.2)\n"
    "  --readerarea-host ADDR  reader-area site address (default 127.0.0.3)\n"
    "  --primary-host ADDR     primary site address (default 127.0.0.4)\n"
    "  --preload-port N, --readerarea-port N, --primary-port N   per-site ports (default: --port)\n"
    "  --client-version V      version answered by /api/settings/clientVersion (default 2.1.2)\n"
    "  --max-body BYTES        largest accepted request body (default 1048576)\n"
    "  --enable-admin          enable the loopback-only fault-injection endpoints (/__admin/faults)\n"
    "  --exit-with-parent      stop when the parent process exits\n"
    "Prints one line \"READY {json}\" on stdout once every server listens; logs go to stderr.\n";

bool parsePort(const char* text, int& out)
{
    char* end = nullptr;
    // The number is read in base 10. A non-null end pointing at anything but the terminating NUL
    // means text followed the digits, so "8080x" is rejected.
    const long v = std::strtol(text, &end, 10);
    // Only 0..65535 passes. 0 is accepted because it asks for an ephemeral port.
    if (!end || *end || v < 0 || v > 65535)
        return false;
    out = static_cast<int>(v);
    return true;
}

bool isLoopbackAddress(const std::string& a)
{
    // Loopback only: 127.x.y.z written as a dotted quad.
    int parts[4];
    char tail;
    if (std::sscanf(a.c_str(), "%d.%d.%d.%d%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4)
        return false;
    for (int p : parts)
        if (p < 0 || p > 255)
            return false;
    return parts[0] == 127;
}

} // namespace

int main(int argc, char** argv)
{
    kserver::Options opt;
    // The data folder comes first from KESTROVA_SERVER_DATA, then from $HOME/.local/share, then
    // from a folder relative to the working directory. A later --data option overrides all three.
    if (const char* env = std::getenv("KESTROVA_SERVER_DATA"); env && *env)
        opt.dataDir = env;
    else if (const char* home = std::getenv("HOME"); home && *home)
        opt.dataDir = std::string(home) + "/.local/share/kestrova-server";
    else
        opt.dataDir = "kestrova-server-data";
    bool exitWithParent = false;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as this option's value and advances i past it. A value missing
        // at the end of the command line exits with status 2.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "Missing value for %s\n%s", a.c_str(), kUsage);
                std::exit(2);
            }
            return argv[++i];
        };
        // Reads and checks a port value, and exits with status 2 on anything parsePort rejects.
        auto port = [&](int& out) {
            const char* v = value();
            if (!parsePort(v, out)) {
                std::fprintf(stderr, "Invalid port for %s: %s\n", a.c_str(), v);
                std::exit(2);
            }
        };
        // Host options accept only 127.x.y.z dotted quads, so every server stays on loopback
        // addresses.
        auto host = [&](std::string& out) {
            out = value();
            if (!isLoopbackAddress(out)) {
                std::fprintf(stderr, "%s must be a loopback address (127.x.y.z): %s\n", a.c_str(), out.c_str());
                std::exit(2);
            }
        };
        // Help goes to stdout and exits with 0; every other way out of option parsing exits with
        // 2.
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--data") {
            opt.dataDir = value();
        } else if (a == "--port") {
            port(opt.port);
        } else if (a == "--host") {
            host(opt.apiHost);
        } else if (a == "--preload-host") {
            host(opt.preloadHost);
        } else if (a == "--readerarea-host") {
            host(opt.readerAreaHost);
        } else if (a == "--primary-host") {
            host(opt.primaryHost);
        } else if (a == "--preload-port") {
            port(opt.preloadPort);
        } else if (a == "--readerarea-port") {
            port(opt.readerAreaPort);
        } else if (a == "--primary-port") {
            port(opt.primaryPort);
        } else if (a == "--client-version") {
            opt.clientVersion = value();
        } else if (a == "--max-body") {
            const char* v = value();
            char* end = nullptr;
            const unsigned long long n = std::strtoull(v, &end, 10);
            // The body limit must lie between 1024 bytes and 1 GiB.
            if (!end || *end || n < 1024 || n > (1ULL << 30)) {
                std::fprintf(stderr, "Invalid --max-body: %s\n", v);
                return 2;
            }
            opt.maxBodyBytes = static_cast<std::size_t>(n);
        } else if (a == "--enable-admin") {
            opt.enableAdmin = true;
        } else if (a == "--exit-with-parent") {
            exitWithParent = true;
        } else {
            std::fprintf(stderr, "Unknown option: %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }

    // Signals are taken synchronously by the main thread (sigwait); every thread
    // started from here on inherits the mask.
    sigset_t set;
    // The mask is set before any thread exists, so every server and worker thread inherits it.
    // These signals then reach only the sigwait in runServers.
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // PR_SET_PDEATHSIG makes the kernel send SIGTERM when the parent dies. Because SIGTERM is
    // blocked, that signal is taken by sigwait and leads to the normal stop.
    if (exitWithParent) {
        const pid_t parent = ::getppid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before prctl ran would never trigger the signal. A changed parent pid
        // detects that case.
        if (::getppid() != parent) // the parent is already gone
            return 0;
    }

    // It is created before runServers and lives for the whole run.
    QCoreApplication app(argc, argv); // image format plugins
    return kserver::runServers(opt);
}
