// The systemd units an installation brings: the operator node's template and
// the boot unit qubrix-service-config writes. Each is judged by
// systemd-analyze offline (its exposure score and its syntax), and the
// sandbox that applies their seccomp restrictions without systemd is shown to
// refuse what the units refuse (packaging_install_tests runs the node and a
// machine's log-in under it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "JprSkip.h"
#include "JuiService.h"
#include "QtnOs.h"
#include "pkg_test_shell.h"
#include "unit_restrictions.h"

using namespace qtn;
using pkgtest::hasProgram;
using pkgtest::kCommandMs;
using pkgtest::sh;
using pkgtest::trimmed;

namespace {

class Units : public ::testing::Test {
protected:
    void SetUp() override {
        JPR_SKIP_UNLESS_INSTALLED("systemd-analyze", "systemd");
        work = makeTempDir("/tmp/qbx-units-XXXXXX");
        ASSERT_FALSE(work.empty());
    }
    void TearDown() override {
        if (!work.empty()) removeTree(work);
    }

    // The operator's template as the install step fills it for the prefix /usr.
    std::string operatorUnit() {
        std::string text = readTextFile(QBX_SOURCE_DIR "/packaging/systemd/qubrix-operator@.service.in");
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"@QBX_BIN@", "/usr/bin"},
                                       std::pair<std::string, std::string>{"@QBX_SYSCONF@", "/etc"}}) {
            for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
        }
        return text;
    }
    std::string bootUnit() { return jelvan::JuiUtils::makeQbxSvcUnitText("/usr/lib/qubrix"); }

    // "Overall exposure level for NAME: N.N ..." of systemd-analyze security.
    double exposure(const std::string& name, const std::string& text) {
        const std::string path = work + "/" + name;
        EXPECT_TRUE(writeTextFile(path, text, 0644));
        const CommandResult r = runCommand({"systemd-analyze", "security", "--offline=yes", path}, "", kCommandMs);
        const std::string key = "Overall exposure level for " + name + ": ";
        const std::size_t at = r.output.find(key);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no exposure in:\n" << r.output;
            return 10.0;
        }
        return std::atof(r.output.c_str() + at + key.size());
    }

    std::string work;
};

TEST_F(Units, ExposureOfTheOperatorNodeAndTheBootUnit) {
    // An instance: systemd-analyze judges a template through one.
    EXPECT_LE(exposure("qubrix-operator@mynet.service", operatorUnit()), 2.5);
    // The boot unit runs the daemon as root with the TAP and DHCP helpers:
    // it keeps their capabilities, devices and address families.
    EXPECT_LE(exposure("qubrix.service", bootUnit()), 3.0);
}

TEST_F(Units, VerifiedBySystemd) {
    // verify checks that ExecStart= names an executable: stand-ins at the
    // units' paths are out of reach here, so a copy with them in the scratch
    // directory is checked, every other line unchanged.
    ASSERT_EQ(sh("mkdir -p " + work + "/bin && ln -s /bin/true " + work + "/bin/qubrix-operator && ln -s /bin/true " +
                 work + "/bin/qubrix-cli")
                  .status,
              0);
    struct Unit {
        std::string name, text, program;
    } units[] = {{"qubrix-operator@mynet.service", operatorUnit(), "/usr/bin/qubrix-operator"},
                 {"qubrix.service", bootUnit(), "/usr/lib/qubrix/qubrix-cli"}};
    for (Unit& u : units) {
        const std::string dir = u.program.substr(0, u.program.rfind('/'));
        for (std::size_t at; (at = u.text.find(dir + "/")) != std::string::npos;)
            u.text.replace(at, dir.size(), work + "/bin");
        ASSERT_TRUE(writeTextFile(work + "/" + u.name, u.text, 0644));
        const CommandResult r = runCommand({"systemd-analyze", "verify", work + "/" + u.name}, "", kCommandMs);
        EXPECT_EQ(r.status, 0) << u.name << ":\n" << r.output;
        EXPECT_EQ(r.output.find("Unknown"), std::string::npos) << u.name << ":\n" << r.output;
    }
}

// Probes in python3 (which needs nothing the units refuse): each prints its
// outcome, so the sandboxed run can be told apart from a plain one.
const char kProbe[] = R"(
import ctypes, errno, mmap, os, socket
libc = ctypes.CDLL(None, use_errno=True)
def call(f, *a):
    r = f(*a)
    return "ok" if r == 0 else errno.errorcode[ctypes.get_errno()]
try:
    socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM).close(); print("packet ok")
except OSError as e: print("packet", errno.errorcode[e.errno])
try:
    mmap.mmap(-1, 4096, prot=mmap.PROT_WRITE | mmap.PROT_EXEC).close(); print("wx ok")
except OSError as e: print("wx", errno.errorcode[e.errno])
print("unshare", call(libc.unshare, 0x40000000))
print("swapoff", call(libc.swapoff, b"/nonexistent-swap"))
try:
    os.setpriority(os.PRIO_PROCESS, 0, os.getpriority(os.PRIO_PROCESS, 0)); print("priority ok")
except OSError as e: print("priority", errno.errorcode[e.errno])
socket.socket(socket.AF_INET, socket.SOCK_DGRAM).close(); print("inet ok")
)";

TEST_F(Units, SandboxRefusesWhatTheOperatorUnitRefuses) {
    JPR_SKIP_UNLESS_ROOT();
    JPR_SKIP_UNLESS_INSTALLED("python3");
    const pkgtest::UnitSandbox s = pkgtest::unitSandbox(operatorUnit(), QBX_UNIT_SANDBOX, work, "operator");
    ASSERT_EQ(s.why, "");
    // The plain run: root may do each (swapoff finds no such file).
    CommandResult r = runCommand({"python3", "-c", kProbe}, "", kCommandMs);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "packet ok\nwx ok\nunshare ok\nswapoff ENOENT\npriority ok\ninet ok\n");
    // Under the unit's filters, without setpriv's bounding set (root keeps
    // its capabilities, so only seccomp can refuse).
    std::vector<std::string> argv = s.seccomp;
    argv.insert(argv.end(), {"python3", "-c", kProbe});
    r = runCommand(argv, "", kCommandMs);
    ASSERT_EQ(r.status, 0) << r.output;
    // Outside the address families, writable and executable, a new
    // namespace, outside @system-service (@swap), in ~@resources.
    EXPECT_EQ(r.output, "packet EAFNOSUPPORT\nwx EPERM\nunshare EPERM\nswapoff EPERM\npriority EPERM\ninet ok\n");
}

}  // namespace
