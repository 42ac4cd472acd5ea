// The bench programs' command lines. First the shared parser alone, on a table
// of good and bad command lines; then every bench program the build makes
// (the list the build writes) and the bench scripts, each run with --help and
// with bad arguments in a sandbox where it cannot start a process, enter or
// make a namespace, mount, open a socket or create a file: --help must print
// the usage on standard output and exit 0, a bad argument must print the
// reason and the usage on standard error and exit 2, and neither may run any
// of the bench (which would start daemons, make namespaces or write files,
// and fails here at its first such step).
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "JprBenchArgs.h"
#include "JprTestDir.h"
#include "JprTestScale.h"

using jelvan::testsupport::JprBenchArgs;
using jelvan::testsupport::JprTestDir;

namespace {

// ---------------------------------------------------------------- the parser

// A GoogleTest case name: letters, digits and underscores.
std::string caseName(const std::string& name) {
    std::string n = name;
    for (char& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return n;
}

struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    JprBenchArgs::Outcome outcome;
    const char* reason;  // a part of the reason of an Error
};
// Case names in the listings, not bytes.
std::ostream& operator<<(std::ostream& out, const ParseCase& c) { return out << c.name; }

struct Parsed {
    int rounds = 3;
    std::uint64_t mib = 256;
    std::vector<int> machines{20, 50};
    std::vector<int> cpus{2, 3};
    std::string dir = "/tmp", only, gui;
    bool keep = false;
    int runs = 10;
};

JprBenchArgs::Outcome parseInto(const std::vector<std::string>& args, Parsed& p, std::string& reason) {
    JprBenchArgs a("x-bench", "GUI [RUNS] [--rounds N] ...");
    a.number("--rounds", p.rounds, 1, 1000)
        .number("--mib", p.mib, 1, 65536)
        .numbers("--machines", p.machines, 1, 500)
        .numbers("--cpus", p.cpus, 0, 4095, 2)
        .text("--work-dir", p.dir)
        .choice("--only", p.only, {"bus", "echo"})
        .flag("--keep", p.keep)
        .text("GUI", p.gui)
        .number("RUNS", p.runs, 1, 100)
        .optional();
    std::vector<char*> argv{const_cast<char*>("x-bench")};
    std::vector<std::string> copy = args;
    for (std::string& s : copy) argv.push_back(s.data());
    const JprBenchArgs::Outcome o = a.parse(static_cast<int>(argv.size()), argv.data());
    reason = a.reason();
    return o;
}

using O = JprBenchArgs::Outcome;
const ParseCase kParseCases[] = {
    {"operand only", {"g"}, O::Run, ""},
    {"help", {"--help"}, O::Help, ""},
    {"short help", {"g", "-h"}, O::Help, ""},
    {"help after a bad value", {"--rounds", "x", "--help"}, O::Error, "--rounds must be a whole number"},
    {"no operand", {}, O::Error, "missing GUI"},
    {"unknown option", {"g", "--bogus"}, O::Error, "unknown option '--bogus'"},
    {"single dash", {"g", "-x"}, O::Error, "unknown option '-x'"},
    {"extra operand", {"g", "5", "6"}, O::Error, "unexpected argument '6'"},
    {"value missing", {"g", "--rounds"}, O::Error, "option --rounds needs a value"},
    {"not a number", {"g", "--rounds", "abc"}, O::Error, "--rounds must be a whole number from 1 to 1000, not 'abc'"},
    {"trailing garbage", {"g", "--rounds", "5x"}, O::Error, "not '5x'"},
    {"leading blank", {"g", "--rounds", " 5"}, O::Error, "not ' 5'"},
    {"plus sign", {"g", "--rounds", "+5"}, O::Error, "not '+5'"},
    {"empty value", {"g", "--rounds", ""}, O::Error, "not ''"},
    {"below the range", {"g", "--rounds", "0"}, O::Error, "from 1 to 1000"},
    {"above the range", {"g", "--rounds", "1001"}, O::Error, "from 1 to 1000"},
    {"negative", {"g", "--rounds", "-1"}, O::Error, "not '-1'"},
    {"past 64 bits", {"g", "--mib", "99999999999999999999"}, O::Error, "--mib must be"},
    {"fraction", {"g", "--mib", "1.5"}, O::Error, "not '1.5'"},
    {"operand not a number", {"g", "ten"}, O::Error, "RUNS must be a whole number from 1 to 100, not 'ten'"},
    {"list item bad", {"g", "--machines", "20,x"}, O::Error, "--machines must be a whole number from 1 to 500 each"},
    {"list item empty", {"g", "--machines", "20,"}, O::Error, "not '20,'"},
    {"list item out of range", {"g", "--machines", "0,20"}, O::Error, "from 1 to 500"},
    {"fixed count short", {"g", "--cpus", "1"}, O::Error, "--cpus takes 2 numbers separated by commas, not '1'"},
    {"fixed count long", {"g", "--cpus", "1,2,3"}, O::Error, "not '1,2,3'"},
    {"choice not known", {"g", "--only", "push"}, O::Error, "--only must be one of bus|echo, not 'push'"},
};

class BenchArgsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(BenchArgsParse, OutcomeAndReason) {
    const ParseCase& c = GetParam();
    Parsed p;
    std::string reason;
    EXPECT_EQ(parseInto(c.args, p, reason), c.outcome);
    if (c.outcome == O::Error) {
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BenchArgsParse, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& i) { return caseName(i.param.name); });

TEST(BenchArgsValues, TakenAndDefaults) {
    Parsed p;
    std::string reason;
    ASSERT_EQ(parseInto({"--rounds", "7", "gui", "--mib", "1024", "--machines", "5", "--machines", "6,7",
                         "--work-dir", "/w", "--only", "echo", "--keep", "42", "--cpus", "4,5", "--cpus", "6,7"},
                        p, reason),
              O::Run)
        << reason;
    EXPECT_EQ(p.rounds, 7);
    EXPECT_EQ(p.mib, 1024u);
    EXPECT_EQ(p.machines, (std::vector<int>{5, 6, 7}));  // the first use replaced the default
    EXPECT_EQ(p.cpus, (std::vector<int>{6, 7}));  // a fixed count replaces
    EXPECT_EQ(p.dir, "/w");
    EXPECT_EQ(p.only, "echo");
    EXPECT_TRUE(p.keep);
    EXPECT_EQ(p.gui, "gui");
    EXPECT_EQ(p.runs, 42);

    Parsed d;
    ASSERT_EQ(parseInto({"g"}, d, reason), O::Run);
    EXPECT_EQ(d.machines, (std::vector<int>{20, 50}));  // defaults stay when not given
    EXPECT_EQ(d.runs, 10);
}

// ------------------------------------------------------- the programs, run

// A sandbox for the run (seccomp, inherited across exec): no new process
// (a clone that shares neither the thread group nor the memory, or a vfork),
// no namespace, mount, socket, directory or created file. Threads stay
// allowed, and so do the sanitizers' helpers that share the memory.
bool enterSandbox() {
#if defined(__x86_64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    constexpr std::uint32_t kDeny = SECCOMP_RET_ERRNO | EPERM;
    constexpr std::uint32_t kNoClone3 = SECCOMP_RET_ERRNO | ENOSYS;  // glibc falls back to clone
    constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
    const auto arg = [](int i) { return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * i); };
    std::vector<sock_filter> f;
    const auto stmt = [&f](std::uint16_t code, std::uint32_t k) { f.push_back(BPF_STMT(code, k)); };
    const auto jeq = [&f](std::uint32_t k, std::uint8_t yes, std::uint8_t no) {
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, yes, no));
    };
    const auto jset = [&f](std::uint32_t k, std::uint8_t yes, std::uint8_t no) {
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, k, yes, no));
    };
    stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    jeq(kArch, 1, 0);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    std::vector<long> denied = {SYS_unshare, SYS_setns, SYS_mount, SYS_socket, SYS_mkdirat};
#ifdef SYS_fork
    denied.insert(denied.end(), {SYS_fork, SYS_vfork, SYS_mkdir, SYS_creat});
#endif
    for (long nr : denied) {
        jeq(static_cast<std::uint32_t>(nr), 0, 1);
        stmt(BPF_RET | BPF_K, kDeny);
    }
    jeq(SYS_clone3, 0, 1);
    stmt(BPF_RET | BPF_K, kNoClone3);
    // clone: a thread, or a helper that shares the memory and is no vfork.
    jeq(SYS_clone, 0, 6);
    stmt(BPF_LD | BPF_W | BPF_ABS, arg(0));
    jset(CLONE_THREAD, 2, 0);
    jset(CLONE_VFORK, 2, 0);
    jset(CLONE_VM, 0, 1);
    stmt(BPF_RET | BPF_K, kAllow);
    stmt(BPF_RET | BPF_K, kDeny);
    // Files opened to be created.
    jeq(SYS_openat, 0, 3);
    stmt(BPF_LD | BPF_W | BPF_ABS, arg(2));
    jset(O_CREAT, 0, 1);
    stmt(BPF_RET | BPF_K, kDeny);
#ifdef SYS_open
    stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    jeq(SYS_open, 0, 3);
    stmt(BPF_LD | BPF_W | BPF_ABS, arg(1));
    jset(O_CREAT, 0, 1);
    stmt(BPF_RET | BPF_K, kDeny);
#endif
    stmt(BPF_RET | BPF_K, kAllow);
    sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

struct Ran {
    int status = -1;  // exit status; -1 when it did not end within the deadline
    std::string out, err;
};

// Runs path with args in the sandbox, HOME, TMPDIR and the working directory
// in a fresh scratch directory, standard input empty.
Ran runSandboxed(const std::string& path, const std::vector<std::string>& args) {
    Ran r;
    const std::string scratch = JprTestDir::fresh("run");
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return r;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) _exit(126);
        if (::chdir(scratch.c_str()) != 0 || ::setenv("HOME", scratch.c_str(), 1) != 0 ||
            ::setenv("TMPDIR", scratch.c_str(), 1) != 0)
            _exit(126);
        if (!enterSandbox()) _exit(125);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return r;
    }
    // Both streams to their end, or the deadline.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(jelvan::testsupport::scaledSeconds(60));
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&r.out, &r.err};
    int streams = 2;
    bool late = false;
    while (streams > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --streams;
            }
        }
    }
    for (pollfd& p : fds) {
        if (p.fd >= 0) ::close(p.fd);
    }
    if (late) ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (!late) r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

std::string shown(const Ran& r) {
    return "exit " + std::to_string(r.status) + "\n--- stdout:\n" + r.out + "--- stderr:\n" + r.err;
}

// --help and -h: the usage on standard output, exit 0.
void expectHelp(const std::string& name, const std::string& path) {
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        const Ran r = runSandboxed(path, {help});
        EXPECT_EQ(r.status, 0) << shown(r);
        EXPECT_EQ(r.out.rfind("usage: " + name, 0), 0u) << shown(r);
        EXPECT_EQ(r.err, "");
    }
}

// A bad command line: the reason and the usage on standard error, exit 2.
void expectRefused(const std::string& name, const std::string& path, const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) line += " '" + a + "'";
    SCOPED_TRACE(name + line);
    const Ran r = runSandboxed(path, args);
    EXPECT_EQ(r.status, 2) << shown(r);
    EXPECT_NE(r.err.find(name + ": "), std::string::npos) << shown(r);
    EXPECT_NE(r.err.find("usage: " + name), std::string::npos) << shown(r);
    EXPECT_EQ(r.out, "");
}

struct Program {
    std::string name, path;
};
std::ostream& operator<<(std::ostream& out, const Program& p) { return out << p.name; }

// Every bench program the build makes: {name, path} rows written by the build.
const std::vector<Program>& programs() {
    static const std::vector<Program> all = {
#include "bench_programs.inc"
    };
    return all;
}

// Bad command lines of each program beside an unknown option, which every one
// gets: the values it takes, checked.
const std::map<std::string, std::vector<std::vector<std::string>>> kBadArgs = {
    {"qubrix-login-bench", {{"abc"}, {"5x"}, {"0"}, {"3", "4"}}},
    {"qubrix-store-bench", {{"--saves", "many"}, {"--machines", "20,x"}, {"--rounds"}}},
    {"qubrix-vif-bench", {{"--vif-mtu", "9000"}, {"--seconds", "10s"}, {"--mss-clamp", "100"}}},
    {"qubrix-buddy-bench",
     {{"--renew-ms", "10"}, {"--rounds", "-1"}, {"--login-with", "x"}, {"--work-dir", "/nonexistent"}}},
    {"qubrix-apps-bench", {{"many"}, {"--seconds", "0"}, {"5", "6"}}},
    {"pif_bench", {{"--cpus", "2"}, {"--runs", "x"}, {"--sacks"}}},
    {"relay_bench", {{"--pings", "1e3"}, {"--cpus", "5,6"}}},
    {"channel_bench", {{"--only", "nothing"}, {"--count", "ten"}}},
    {"qbxweb_bench",
     {{},
      {"https://127.0.0.1/", "--clients", "0"},
      {"https://127.0.0.1/", "--method", "PUT"},
      {"https://127.0.0.1/", "--ca", "/nonexistent/ca.pem"},
      {"ftp://127.0.0.1/"}}},
    {"qbxgui_start_bench",
     {{"gui"}, {"gui", "daemon", "x"}, {"gui", "daemon", "1", "2", "3"}, {"/nonexistent/qubrix-gui", "/bin/true"}}},
    {"qbxgui_login_bench", {{"x"}, {"1", "0"}}},
    {"qbxmainwin_bench", {{"extra"}}},
    {"opnode_bench", {{"extra"}}},
    {"account_bench", {{"extra"}}},
    {"qbxplugin_runapp_bench", {{"x"}, {"0"}}},
    {"appnet_xport_bench", {{"4000x"}}},
    {"appnet_vip_bench",
     {{},
      {"recv", "198.51.100.1"},
      {"fly", "198.51.100.1", "198.51.100.2"},
      {"recv", "a.b.c.d", "198.51.100.2"},
      {"send", "198.51.100.1", "198.51.100.2", "x"},
      {"recv", "198.51.100.1", "198.51.100.2", "70000"}}},
    {"qbxapps-socks-bench", {{"--mib", "0"}, {"--rounds", "five"}}},
    {"hip_bench", {{"--benchmark_repetitions=abc"}, {"--benchmark_format=xml"}, {"--benchmark_filter"}}},
};

class BenchProgram : public ::testing::TestWithParam<Program> {};

TEST_P(BenchProgram, HelpAndBadArguments) {
    const Program& p = GetParam();
    expectHelp(p.name, p.path);
    expectRefused(p.name, p.path, {"--no-such-option"});
    const auto bad = kBadArgs.find(p.name);
    if (bad == kBadArgs.end()) return;
    for (const std::vector<std::string>& args : bad->second) expectRefused(p.name, p.path, args);
}

INSTANTIATE_TEST_SUITE_P(Built, BenchProgram, ::testing::ValuesIn(programs()),
                         [](const ::testing::TestParamInfo<Program>& i) { return caseName(i.param.name); });

// The table names only programs of the tree, and the build found the benches
// that every configuration makes.
TEST(BenchProgramList, TableMatchesTheBuild) {
    std::map<std::string, bool> built;
    for (const Program& p : programs()) built[p.name] = true;
    for (const char* always : {"qubrix-login-bench", "qubrix-vif-bench", "hip_bench", "channel_bench"})
        EXPECT_TRUE(built.count(always)) << always << " not in the build's list of bench programs";
    for (const auto& [name, rows] : kBadArgs) {
        (void)rows;
        const bool conditional = name.rfind("qbxgui_", 0) == 0 || name == "qbxmainwin_bench";
        if (!conditional) {
            EXPECT_TRUE(built.count(name)) << name << " is in the table but not built";
        }
    }
}

// The bench scripts, from the source tree.
struct Script {
    std::string path;  // below the source tree
    std::vector<std::vector<std::string>> bad;
};
std::ostream& operator<<(std::ostream& out, const Script& s) { return out << s.path; }

const Script kScripts[] = {
    {"scripts/bench-vs-openssl.sh", {{"rsa"}, {"dh", "build", "x"}, {"sig", "build", "1", "0"}, {"dh", "b", "1", "2", "3"}}},
    {"scripts/bench-account-service.sh", {{"build", "five"}, {"build", "5", "https://127.0.0.1/"}}},
    {"jelvan/hipcrypto/bench/sack_ratios.sh", {{"build", "cpu"}, {"build", "1", "2"}}},
    {"jelvan/transport/bench/ratios.sh", {{"build", "-1"}, {"build", "1", "2"}}},
};

class BenchScript : public ::testing::TestWithParam<Script> {};

TEST_P(BenchScript, HelpAndBadArguments) {
    const Script& s = GetParam();
    const std::string path = std::string(QBX_SOURCE_DIR) + "/" + s.path;
    const std::string name = s.path.substr(s.path.rfind('/') + 1);
    expectHelp(name, path);
    expectRefused(name, path, {"--no-such-option"});
    for (const std::vector<std::string>& args : s.bad) expectRefused(name, path, args);
}

INSTANTIATE_TEST_SUITE_P(Tree, BenchScript, ::testing::ValuesIn(kScripts),
                         [](const ::testing::TestParamInfo<Script>& i) {
                             return caseName(i.param.path.substr(i.param.path.rfind('/') + 1));
                         });

// The sandbox itself refuses what a bench would do first.
TEST(BenchSandbox, RefusesProcessesAndFiles) {
    const std::string dir = JprTestDir::fresh("sandbox");
    const Ran child = runSandboxed("/bin/sh", {"-c", "/bin/true; echo ran"});
    EXPECT_NE(child.status, 0) << shown(child);
    EXPECT_EQ(child.out.find("ran"), std::string::npos);
    const Ran file = runSandboxed("/bin/sh", {"-c", "echo x > " + dir + "/f"});
    EXPECT_NE(file.status, 0) << shown(file);
    EXPECT_NE(::access((dir + "/f").c_str(), F_OK), 0);
    const Ran ns = runSandboxed("/usr/bin/unshare", {"-n", "/bin/true"});
    EXPECT_NE(ns.status, 0) << shown(ns);
    const Ran plain = runSandboxed("/bin/sh", {"-c", "echo ok"});
    EXPECT_EQ(plain.status, 0) << shown(plain);
    EXPECT_EQ(plain.out, "ok\n");
}

}  // namespace
