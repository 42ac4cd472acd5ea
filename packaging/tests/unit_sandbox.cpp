// qbx_unit_sandbox: runs a program under the kernel-side restrictions of a
// systemd unit where no systemd runs it (the tests' machines have no systemd
// as PID 1): the system-call allow list, the address families, no
// writable-executable memory, no namespaces and no new privileges, each a
// seccomp filter of its own as systemd installs them, so the most restrictive
// answer wins. Identities and capabilities are left to setpriv around it.
//
//   qbx_unit_sandbox --allow FILE [--errno N] [--families AF_INET,...]
//                    [--mdwe] [--restrict-namespaces] [--no-new-privs]
//                    -- PROGRAM [ARGS...]
//
// FILE lists the allowed system calls, one name a line (unknown names are
// skipped, as systemd skips calls this architecture lacks). A call outside
// the list fails with N (systemd's SystemCallErrorNumber=), or kills the
// process without --errno. The program replaces the sandbox (exec).
#include <errno.h>
#include <linux/sched.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

int usage(const char* why) {
    std::fprintf(stderr,
                 "qbx_unit_sandbox: %s\nusage: qbx_unit_sandbox --allow FILE [--errno N] [--families LIST] [--mdwe] "
                 "[--restrict-namespaces] [--no-new-privs] -- PROGRAM [ARGS...]\n",
                 why);
    return 2;
}

struct Options {
    std::string allowFile;
    int errnoValue = -1;  // -1: kill the process
    std::vector<int> families;
    bool familiesGiven = false;
    bool mdwe = false;
    bool restrictNamespaces = false;
    bool noNewPrivs = false;
    char** program = nullptr;
};

bool familyNumber(const std::string& name, int& out) {
    static const std::map<std::string, int> kFamilies = {
        {"AF_UNIX", AF_UNIX},   {"AF_LOCAL", AF_UNIX},      {"AF_INET", AF_INET},
        {"AF_INET6", AF_INET6}, {"AF_NETLINK", AF_NETLINK}, {"AF_PACKET", AF_PACKET},
    };
    const auto it = kFamilies.find(name);
    if (it == kFamilies.end()) return false;
    out = it->second;
    return true;
}

bool parse(int argc, char** argv, Options& o, std::string& why) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") break;
        if (a == "--allow" && i + 1 < argc) {
            o.allowFile = argv[++i];
        } else if (a == "--errno" && i + 1 < argc) {
            o.errnoValue = std::atoi(argv[++i]);
        } else if (a == "--families" && i + 1 < argc) {
            o.familiesGiven = true;
            std::stringstream list(argv[++i]);
            for (std::string f; std::getline(list, f, ',');) {
                int n = 0;
                if (!familyNumber(f, n)) {
                    why = "unknown address family " + f;
                    return false;
                }
                o.families.push_back(n);
            }
        } else if (a == "--mdwe") {
            o.mdwe = true;
        } else if (a == "--restrict-namespaces") {
            o.restrictNamespaces = true;
        } else if (a == "--no-new-privs") {
            o.noNewPrivs = true;
        } else {
            why = "bad argument " + a;
            return false;
        }
    }
    if (i + 1 >= argc) {
        why = "no program";
        return false;
    }
    if (o.allowFile.empty()) {
        why = "no --allow FILE";
        return false;
    }
    o.program = argv + i + 1;
    return true;
}

// A filter that leaves no_new_privs to --no-new-privs (libseccomp would set
// it by itself), as a unit without NoNewPrivileges= has it.
scmp_filter_ctx newFilter(uint32_t defaultAction) {
    scmp_filter_ctx ctx = seccomp_init(defaultAction);
    if (ctx && seccomp_attr_set(ctx, SCMP_FLTATR_CTL_NNP, 0) != 0) {
        seccomp_release(ctx);
        return nullptr;
    }
    return ctx;
}

// One filter, loaded at once when all its rules were added; false with the
// reason.
bool load(scmp_filter_ctx ctx, bool rulesAdded, const char* what, std::string& why) {
    int rc = -ENOMEM;
    if (ctx && !rulesAdded) rc = -EINVAL;
    if (ctx && rulesAdded) rc = seccomp_load(ctx);
    if (ctx) seccomp_release(ctx);
    if (rc != 0) why = std::string(what) + ": " + std::strerror(-rc);
    return rc == 0;
}

bool allowList(const Options& o, std::string& why) {
    std::ifstream in(o.allowFile);
    if (!in) {
        why = "cannot read " + o.allowFile;
        return false;
    }
    const uint32_t deny =
        o.errnoValue >= 0 ? SCMP_ACT_ERRNO(static_cast<uint16_t>(o.errnoValue)) : SCMP_ACT_KILL_PROCESS;
    scmp_filter_ctx ctx = newFilter(deny);
    bool ok = ctx != nullptr;
    for (std::string name; ok && std::getline(in, name);) {
        const int nr = name.empty() ? __NR_SCMP_ERROR : seccomp_syscall_resolve_name(name.c_str());
        if (nr != __NR_SCMP_ERROR && nr >= 0) ok = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, 0) == 0;
    }
    return load(ctx, ok, "system-call filter", why);
}

// socket() with a family not listed fails with EAFNOSUPPORT (socketpair
// and accept are not filtered, as with RestrictAddressFamilies=).
bool families(const Options& o, std::string& why) {
    scmp_filter_ctx ctx = newFilter(SCMP_ACT_ALLOW);
    const uint32_t refuse = SCMP_ACT_ERRNO(EAFNOSUPPORT);
    constexpr int kFamilyLimit = 64;
    bool ok = ctx != nullptr;
    for (int f = 0; ok && f < kFamilyLimit; ++f) {
        bool listed = false;
        for (int g : o.families) listed = listed || g == f;
        if (!listed)
            ok = seccomp_rule_add(ctx, refuse, SCMP_SYS(socket), 1,
                                  SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(f))) == 0;
    }
    ok = ok && seccomp_rule_add(ctx, refuse, SCMP_SYS(socket), 1, SCMP_A0(SCMP_CMP_GE, kFamilyLimit)) == 0;
    return load(ctx, ok, "address families", why);
}

// MemoryDenyWriteExecute=: no mapping both writable and executable, no
// mapping made executable later, no executable shared memory.
bool mdwe(std::string& why) {
    scmp_filter_ctx ctx = newFilter(SCMP_ACT_ALLOW);
    const uint32_t eperm = SCMP_ACT_ERRNO(EPERM);
    const scmp_datum_t wx = PROT_WRITE | PROT_EXEC;
    const bool ok =
        ctx && seccomp_rule_add(ctx, eperm, SCMP_SYS(mmap), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, wx, wx)) == 0 &&
        seccomp_rule_add(ctx, eperm, SCMP_SYS(mprotect), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, PROT_EXEC)) == 0 &&
        seccomp_rule_add(ctx, eperm, SCMP_SYS(pkey_mprotect), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, PROT_EXEC)) ==
            0 &&
        seccomp_rule_add(ctx, eperm, SCMP_SYS(shmat), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, SHM_EXEC, SHM_EXEC)) == 0;
    return load(ctx, ok, "memory rules", why);
}

// RestrictNamespaces=yes: no new namespace through unshare, clone or
// setns; clone3 answers ENOSYS, as under systemd, so the C library falls
// back to clone, whose flags the filter can see.
bool namespaces(std::string& why) {
    scmp_filter_ctx ctx = newFilter(SCMP_ACT_ALLOW);
    const uint32_t eperm = SCMP_ACT_ERRNO(EPERM);
    const scmp_datum_t kFlags[] = {CLONE_NEWNS,   CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC,
                                   CLONE_NEWUSER, CLONE_NEWPID,    CLONE_NEWNET, CLONE_NEWTIME};
    bool ok = ctx && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0 &&
              seccomp_rule_add(ctx, eperm, SCMP_SYS(setns), 1, SCMP_A1(SCMP_CMP_EQ, 0)) == 0;
    for (scmp_datum_t f : kFlags) {
        ok = ok && seccomp_rule_add(ctx, eperm, SCMP_SYS(unshare), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, f, f)) == 0 &&
             seccomp_rule_add(ctx, eperm, SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, f, f)) == 0 &&
             seccomp_rule_add(ctx, eperm, SCMP_SYS(setns), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, f, f)) == 0;
    }
    return load(ctx, ok, "namespace rules", why);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::string why;
    if (!parse(argc, argv, o, why)) return usage(why.c_str());
    if (o.noNewPrivs && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        std::perror("qbx_unit_sandbox: PR_SET_NO_NEW_PRIVS");
        return 1;
    }
    // The allow list last: the other filters' own set-up calls stay allowed.
    const bool ok = (!o.familiesGiven || families(o, why)) && (!o.mdwe || mdwe(why)) &&
                    (!o.restrictNamespaces || namespaces(why)) && allowList(o, why);
    if (!ok) {
        std::fprintf(stderr, "qbx_unit_sandbox: %s\n", why.c_str());
        return 1;
    }
    ::execvp(o.program[0], o.program);
    std::fprintf(stderr, "qbx_unit_sandbox: cannot run %s: %s\n", o.program[0], std::strerror(errno));
    return 127;
}
