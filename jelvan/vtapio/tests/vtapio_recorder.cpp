// Test helper: stands in for qubrix-tap-config or qubrix-dhcpc in a
// directory of the test's own. It writes down how it was started (argument
// vector, environment, its standard output's file, its descriptors) to
// "record" beside itself, and acts as files beside it say:
//   exit-codes  the exit status of each run in turn (the last one repeats)
//   send-fd     send a pipe's end over descriptor 3 and print the interface
//               name (after --interface, else tap8) with a line end
//   block       wait until a terminating signal comes
//   say         its text is written to standard error on every run
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "JviTestRun.h"
#include "vtap_netif.h"

extern char** environ;

namespace {

std::string ownDir() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    std::string p(buf);
    return p.substr(0, p.rfind('/'));
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string linkOf(const char* path) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path, buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = ownDir();
    const std::string record = dir + "/record";
    int runs = 0;
    {
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) runs += line == "run";
    }
    std::ostringstream rec;
    rec << "run\n";
    for (int i = 0; i < argc; ++i) rec << "arg=" << argv[i] << "\n";
    for (char** e = environ; e && *e; ++e) rec << "env=" << *e << "\n";
    rec << "stdout=" << linkOf("/proc/self/fd/1") << "\n";
    rec << "fd3=" << (::fcntl(3, F_GETFD) >= 0 ? 1 : 0) << "\n";
    rec << "fds=" << jelvan::testkit::openFdCount() << "\n";
    {
        std::ofstream out(record, std::ios::app);
        out << rec.str();
    }
    int code = 0;
    {
        std::ifstream in(dir + "/exit-codes");
        for (int i = 0, c = 0; i <= runs && (in >> c); ++i) code = c;
    }
    {
        std::ifstream in(dir + "/say");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }
    if (exists(dir + "/send-fd") && ::fcntl(3, F_GETFD) >= 0) {
        int p[2];
        if (::pipe(p) == 0) send_fd(3, p[0]);
        const char* name = "tap8";
        for (int i = 1; i + 1 < argc; ++i) {
            if (std::strcmp(argv[i], "--interface") == 0) name = argv[i + 1];
        }
        std::printf("%s\n", name);
        std::fflush(stdout);
    }
    if (exists(dir + "/block")) {
        {
            std::ofstream out(record, std::ios::app);
            out << "blocking\n";
        }
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        int sig = 0;
        sigwait(&set, &sig);
        std::ofstream out(record, std::ios::app);
        out << "term\n";
        return 128 + sig;
    }
    {
        std::ofstream out(record, std::ios::app);
        out << "end\n";
    }
    return code;
}
