// The runs of the TAP tool: temporary name file, socket pair, child with an
// empty environment, wait, name read back, descriptor received.
#include <errno.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/algorithm/string/trim.hpp>
#include <cstdio>

#include "JprLog.h"
#include "JprText.h"
#include "JpsPaths.h"
#include "JviConfigText.h"
#include "JviHelperText.h"
#include "JviTapConstants.h"
#include "JviTapImpl_unix.h"
#include "JviTapName.h"
#include "detail/JviErrFile.h"
#include "vtap_netif.h"
#include "vtap_taprecords.h"

namespace jelvan {

namespace {

// Opens TAP interfaces and sets their addresses by running an external tool, then collecting its
// answers. For a new interface, openVTap picks a free name, starts the tool and gets the interface
// name from an unlinked temporary file, the descriptor over a socket pair and the error text from
// JviErrFile. It then reads the MAC address from the interface and rewrites the caller's
// configuration to match. setVipAddr takes a shorter way through vtap_set_ipaddr, which needs only
// the exit status and the error text. enableOffloads runs no tool: it asks the kernel about an
// open descriptor.
constexpr const char* kWho = "tap_suid_helper_exec";

// Closes the descriptors of one run on every way out.
struct RunFds {
    // -1 marks a slot as not open, so a return at any point closes just what this run has opened
    // so far.
    int tmp = -1;
    int ours = -1;
    int theirs = -1;
    ~RunFds() {
        for (int fd : {tmp, ours, theirs}) {
            if (fd >= 0) ::close(fd);
        }
    }
};

// Reads errno at the moment of the call, so nothing that may change errno can come between the
// failure and this.
std::string errText() { return getStrError(errno); }

// An interface has the name, or a run of the tool holds it (a TAP another
// user is making): the tool would refuse it either way.
bool nameTaken(const std::string& name) {
    return ::if_nametoindex(name.c_str()) != 0 || vtap_name_recorded(name.c_str()) == 1;
}

}  // namespace

// Returns 0 on success and -1 on failure. The descriptor is handed over only when outName is given
// too, because a null outName ends the function before that step. outSaid stays empty when the run
// fails before the tool has been waited for.
int tap_suid_helper_exec(const JviTapRequest& rq, int* outFd, std::string* outName, std::string* outSaid) {
    if (outFd != nullptr) *outFd = -1;
    if (outSaid != nullptr) outSaid->clear();
    RunFds fds;
    char tmpl[64];
    // mkostemp writes the chosen name into its argument, so the constant template is copied to a
    // writable array first.
    std::snprintf(tmpl, sizeof tmpl, "%s", kTapNameFileTemplate);
    fds.tmp = ::mkostemp(tmpl, O_CLOEXEC);
    if (fds.tmp < 0) {
        JLOG_ERROR("%s: mkstemp failed: %s\n", kWho, errText());
        return -1;
    }
    // Only the descriptor is needed from here on: no name is left behind,
    // even when this process dies during the run.
    ::unlink(tmpl);
    // Only a run that makes a TAP sends a descriptor back; otherwise both socket ends stay -1.
    if (rq.tapFlags != 0) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            JLOG_ERROR("%s: socketpair failed: %s\n", kWho, errText());
            return -1;
        }
        fds.ours = pair[0];
        fds.theirs = pair[1];
    }
    JLOG_INFO("running tap helper for '%s': ip=%s/%d, mac=%s, mtu=%d/flag=%d/st=%d", rq.name, rq.vip.to_string(),
              rq.prefixLength, rq.mac.empty() ? std::string() : JviConfigText::macBin2Str(rq.mac), rq.mtu,
              rq.tapFlags, rq.linkState);

    std::vector<std::string> complaints;
    const std::vector<std::string> args = JviTapArgs::build(JpsUtils::getStrTapHelperPath(), rq, &complaints);
    for (const std::string& c : complaints) std::fputs(c.c_str(), stderr);
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay alive and unchanged until the
    // tool has been started.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char* envp[] = {nullptr};

    JviErrFile errFile;
    const pid_t pid = vtap_spawn_err(argv[0], argv.data(), envp, fds.tmp, errFile.fd(), fds.theirs, false);
    if (pid < 0) {
        JLOG_ERROR("%s: fork failed: %s\n", kWho, errText());
        return -1;
    }
    // Only the tool holds its end now: a tool that ends without sending
    // leaves nothing to wait for.
    if (fds.theirs >= 0) {
        ::close(fds.theirs);
        // Without this reset RunFds would close the same number again, which by then may belong to
        // another descriptor.
        fds.theirs = -1;
    }
    int status = 0;
    // Waiting before reading cannot stall on a full pipe, as the name and the error text go to
    // files.
    if (vtap_wait(pid, &status) != 0) {
        JLOG_ERROR("%s: waitpid failed: %s\n", kWho, errText());
        return -1;
    }
    // What the tool said goes to the log, and with a failure to the caller.
    const std::string said = errFile.takeText(kHelperErrReadMax);
    for (const std::string& line : JviHelperText::lines(said)) JLOG_WARNING("%s: %s", kTapToolName, line);
    // This is the raw wait status, nonzero for a failing exit and for a signal alike: exit code 1
    // arrives as 256, SIGKILL as 9.
    if (outSaid != nullptr && status != 0) *outSaid = JviHelperText::said(said);
    if (WIFSIGNALED(status)) {
        JLOG_ERROR("%s: child process killed with signal: %d\n", kWho, WTERMSIG(status));
        return -1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        JLOG_ERROR("%s: child process failed with exit code: %d\n", kWho, WEXITSTATUS(status));
        return -1;
    }
    if (outName == nullptr) return 0;

    // The tool shares this file offset, so its writes have left it at the end of the name; without
    // the seek the read would find nothing.
    if (::lseek(fds.tmp, 0, SEEK_SET) != 0) {
        JLOG_ERROR("%s: lseek failed: %s\n", kWho, errText());
        return -1;
    }
    char buf[kTapNameReadMax + 1];
    const ssize_t n = ::read(fds.tmp, buf, kTapNameReadMax);
    if (n < 0) {
        JLOG_ERROR("%s: read from tmp_fd failed: %s\n", kWho, errText());
    } else if (n == 0) {
        JLOG_ERROR("%s: short read from tmp_fd\n", kWho);
    } else {
        *outName = boost::algorithm::trim_copy(std::string(buf, static_cast<std::size_t>(n)));
    }
    if (rq.tapFlags != 0 && outFd != nullptr) {
        // The tool has ended: what it sent is queued already, so never block.
        ::fcntl(fds.ours, F_SETFL, O_NONBLOCK);
        char byte = 0;
        int fd = -1;
        const ssize_t got = recv_fd(fds.ours, &byte, 1, &fd);
        // A result of 0 means the tool closed its end without sending; errno tells nothing then,
        // hence the fixed text.
        if (got <= 0 || fd < 0) {
            JLOG_ERROR("%s: recv_fd failed: %s\n", kWho, got < 0 ? errText() : std::string("no descriptor came"));
            return -1;
        }
        *outFd = fd;
    }
    return 0;
}

int JviTapImpl_unix::openVTap(JviConfig& cfg, bool vnetHdr, std::string* why) {
    if (why != nullptr) why->clear();
    if (cfg.getName().size() > kTapDevNameMax) {
        errno = EINVAL;
        return -1;
    }
    JviTapRequest rq;
    // Nonzero either way, which is what makes the run create a socket pair; with the header flag
    // the value is 1 | 0x4000 = 0x4001.
    rq.tapFlags = vnetHdr ? (1 | IFF_VNET_HDR) : 1;
    rq.mac = cfg.getMacAddr();
    rq.vip = cfg.getVIP();
    rq.prefixLength = cfg.getPrefixLength();
    rq.mtu = cfg.getMTU();
    rq.linkState = 1;
    int fd = -1;
    std::string reported;
    int rc = -1;
    for (int attempt = 0; attempt < kTapOpenAttempts && rc != 0; ++attempt) {
        // Each pass picks again from the configured name, not from the last pick, since a name
        // that was free a moment ago may be gone.
        rq.name = JviTapName::pick(cfg.getName(), nameTaken);
        if (rq.name != cfg.getName()) {
            JLOG_NOTICE("TAP interface %s is taken by another: opening %s",
                        cfg.getName().empty() ? kTapDefaultName : cfg.getName().c_str(), rq.name);
        }
        rc = tap_suid_helper_exec(rq, &fd, &reported, why);
        // Only a name that another took meanwhile is worth another run.
        if (rc != 0 && !nameTaken(rq.name.empty() ? kTapDefaultName : rq.name)) break;
    }
    if (rc != 0) {
        JLOG_ERROR("%s: allocating new TAP interface through qubrix-tap-config failed, exiting\n", "openVTap");
        // Failures such as a refused fork or temporary file leave no words from the tool, so the
        // caller gets this general text.
        if (why != nullptr && why->empty()) *why = std::string(kTapToolName) + " failed (see the log)";
        return -1;
    }
    std::string name = rq.name;
    if (name.empty()) {
        name = reported;
    } else if (name != reported) {
        JLOG_ERROR("mismatched Device Name: %s vs %s", name, reported);
    }
    std::vector<std::uint8_t> mac(JviConfig::sMACADDR_SIZE_IN_BYTES);
    const int hw = ifcfgHwAddr(name.c_str(), mac.data(), mac.size());
    if (hw != 0) {
        JLOG_NOTICE("error getting MAC address: %s", name);
        if (why != nullptr) *why = "no MAC address on " + name;
        ::close(fd);
        return hw;
    }
    // The configuration is rebuilt in both cases because the name may differ from the one asked
    // for. A MAC address that was configured is kept, even if the interface shows another; only an
    // empty one is filled from the interface.
    if (cfg.getMacAddr().empty()) {
        cfg = JviConfig(name, cfg.getVIP(), cfg.getPrefixLength(), mac, cfg.getMTU());
    } else {
        if (cfg.getMacAddr() != mac) {
            JLOG_ERROR("mismatched MAC Address: %s vs %s", JviConfigText::macBin2Str(mac),
                       JviConfigText::macBin2Str(cfg.getMacAddr()));
        }
        cfg = JviConfig(name, cfg.getVIP(), cfg.getPrefixLength(), cfg.getMacAddr(), cfg.getMTU());
    }
    return fd;
}

JviTapImpl_unix::Offloads JviTapImpl_unix::enableOffloads(int fd, bool want) {
    Offloads o;
    ifreq ifr{};
    if (fd < 0) return o;
    if (::ioctl(fd, TUNGETIFF, &ifr) != 0) {
        JLOG_WARNING("TAP flags unknown (%s): frames without offloads", errText());
        return o;
    }
    // Taken from the descriptor itself, not from what was requested, and reported even when want
    // is false: the header precedes every frame regardless of offloads.
    o.vnetHdr = (ifr.ifr_flags & IFF_VNET_HDR) != 0;
    if (!o.vnetHdr || !want) return o;
    // The kernel accepts TUN_F_TSO4 only together with TUN_F_CSUM, so the two are asked for as
    // one.
    if (::ioctl(fd, TUNSETOFFLOAD, static_cast<unsigned long>(TUN_F_CSUM | TUN_F_TSO4)) != 0) {
        JLOG_WARNING("TAP offloads refused (%s): frames one by one", errText());
        return o;
    }
    o.tso = true;
    return o;
}

int JviTapImpl_unix::vtap_set_ipaddr(const JviConfig& cfg, std::string* why) {
    if (cfg.getName().empty()) {
        JLOG_WARNING("no device name specified");
        return -1;
    }
    JLOG_INFO("setting VIP address for %s", cfg.getName());
    JviTapRequest rq;
    rq.name = cfg.getName();
    rq.vip = cfg.getVIP();
    rq.prefixLength = cfg.getPrefixLength();
    // With no place for a descriptor or a name, the run is over once the exit status is known.
    return tap_suid_helper_exec(rq, nullptr, nullptr, why);
}

int JviTapImpl_unix::setVipAddr(int /*fd*/, const JviConfig& cfg, std::string* why) {
    const int rc = vtap_set_ipaddr(cfg, why);
    if (rc != 0) JLOG_NOTICE("cannot set IP address.\n");
    return rc;
}

}  // namespace jelvan
