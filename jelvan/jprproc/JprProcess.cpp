/*
 * Starts a child through the implementation object each process object holds, and looks up running
 * processes by name. Both look-ups take their candidates from one shared filter over the process
 * table, then split them by real user: one keeps the caller's own processes, the other keeps
 * everybody else's. Names are lowered on both sides and compared on a limited length, because the
 * kernel's own copy may be cut short.
 */
#include "JprProcess.h"

#include <cerrno>
#include <locale>
#include <new>
#include <set>
#include <vector>

#include "JprLog.h"
#include "JprProcConstants.h"
#include "JprText.h"
#include "detail/JprProcTable.h"

namespace jelvan {

namespace {

std::string lowered(const std::string& text) {
    const std::locale loc;
    std::string out = text;
    for (char& c : out) c = std::tolower(c, loc);
    return out;
}

// The name to compare for one process, lowered. The kernel cuts names to 15
// characters, so a name of that length may be the start of a longer one:
// take the longer one from the executable or the first argument when it
// begins with the kernel's name.
std::string matchName(const JprProcEntry& e) {
    const std::string comm = lowered(e.comm);
    // A shorter name cannot have been cut, so the extra look-up by pid is skipped.
    if (comm.size() < kJprProcCommLen) return comm;
    for (const std::string& full : jprProcFullNames(e.pid)) {
        const std::string name = lowered(full);
        // For example, the kernel's "jelvan-launcher" (15 characters) and the executable
        // "jelvan-launcher-x" give "jelvan-launcher-", the same 16 characters a wanted
        // "jelvan-launcher-x" is cut to.
        if (name.size() >= comm.size() && name.compare(0, comm.size(), comm) == 0)
            return name.substr(0, kJprProcMatchNameLen);
    }
    return comm;
}

}  // namespace

JprProcImpl_Base::~JprProcImpl_Base() = default;

JprProcess::JprProcess(const std::string& command, const std::string& arguments, bool flag)
    : mImpl(command, arguments, flag) {}

JprProcess::~JprProcess() = default;

std::shared_ptr<JprProcess> JprProcess::create(const std::string& command, const std::string& arguments,
                                               bool waitForEnd, bool flag) {
    std::shared_ptr<JprProcess> proc;
    // Constructing the object already starts the child. Only a failed allocation becomes an empty
    // pointer here; the exceptions for an empty command or a malformed escape pass through to the
    // caller.
    try {
        proc = std::make_shared<JprProcess>(command, arguments, flag);
    } catch (const std::bad_alloc&) {
        JLOG_WARNING("unable to create process '%s  %s'", command, arguments);
        return std::shared_ptr<JprProcess>();
    }
    if (waitForEnd) proc->mImpl.wait(-1);
    // The wait's result shows in the status, so one test covers a failed fork and a failed wait. A
    // program that cannot be executed still yields a pointer, since the fork succeeded and the
    // child then exits with 1.
    const JprProcImpl_Base::ProcStatus st = proc->mImpl.status;
    if (st == JprProcImpl_Base::RUNNING || st == JprProcImpl_Base::ENDED) return proc;
    return std::shared_ptr<JprProcess>();
}

namespace {

// Every live process but this one whose name is programName (case ignored),
// in the table's order; false when the table cannot be read (logged).
bool liveProcessesNamed(const std::string& programName, std::vector<JprProcEntry>& found) {
    std::string wanted = lowered(programName);
    if (wanted.size() > kJprProcCommLen) {
        JLOG_DEBUG("program name too long to match: %d (%d, %s)", wanted.size(), kJprProcMatchNameLen, wanted);
        // A name of exactly 16 characters is logged but kept whole; only longer ones are cut.
        if (wanted.size() > kJprProcMatchNameLen) wanted.resize(kJprProcMatchNameLen);
    }
    const pid_t self = jprProcSelfPid();

    std::vector<JprProcEntry> table;
    int err = 0;
    JprProcTableError tableError = JprProcTableError::None;
    try {
        tableError = jprProcReadTable(table, err);
    } catch (const std::bad_alloc&) {
        JLOG_WARNING("out of memory");
        return false;
    }
    if (tableError == JprProcTableError::Open) {
        JLOG_WARNING("error getting process info: %s (%d)", getStrError(err), err);
        return false;
    }
    if (tableError == JprProcTableError::Read) {
        JLOG_WARNING("unable to get process info: %s (%d)", getStrError(err), err);
        return false;
    }
    for (const JprProcEntry& e : table) {
        // A zombie has already ended and merely awaits reaping. Leaving out the caller keeps a
        // program that looks for its own name from finding, or terminating, itself.
        if (e.pid == self || e.zombie) continue;
        // Cheap test first: the kernel's name must be the start of the wanted one.
        const std::string comm = lowered(e.comm);
        // Takes at most 15 characters of the wanted name and compares them with the whole kernel
        // name, so "open" does not match "openvpn".
        if (wanted.compare(0, kJprProcCommLen, comm) != 0) continue;
        if (matchName(e) != wanted) continue;
        found.push_back(e);
    }
    return true;
}

}  // namespace

bool JprProcess::checkOrKill(const std::string& programName, bool kill) {
    const uid_t user = jprProcSelfRealUid();
    std::vector<JprProcEntry> named;
    if (!liveProcessesNamed(programName, named)) return false;
    bool found = false;
    for (const JprProcEntry& e : named) {
        if (e.realUid != user) continue;
        // Without kill the short circuit sends no signal. The loop does not stop at the first hit,
        // so that with kill each match gets its signal, and one failed delivery does not undo an
        // earlier success.
        if (!kill || jprProcTerminate(e.pid) == 0) found = true;
    }
    return found;
}

std::vector<std::uint32_t> JprProcess::otherUsersRunning(const std::string& programName,
                                                         const std::string& programPath,
                                                         const std::function<bool(std::uint32_t)>& unseen) {
    const uid_t user = jprProcSelfRealUid();
    std::vector<JprProcEntry> named;
    std::set<std::uint32_t> users;
    std::uint64_t progDev = 0, progIno = 0;
    // If the program's file cannot be identified, processes with a visible executable no longer
    // count, but those that only unseen can judge still may.
    const bool progKnown = jprFileId(programPath, progDev, progIno) == 0;
    if (liveProcessesNamed(programName, named)) {
        for (const JprProcEntry& e : named) {
            if (e.realUid == user) continue;
            const auto uid = static_cast<std::uint32_t>(e.realUid);
            std::uint64_t dev = 0, ino = 0;
            const int err = jprProcExeId(e.pid, dev, ino);
            // Inode numbers are unique only within one device, hence both are compared. Errors
            // other than a refused permission, such as a process that has just ended, do not
            // count, and neither does a refused one when unseen is empty.
            const bool counts = err == 0 ? progKnown && dev == progDev && ino == progIno
                                         : (err == EACCES || err == EPERM) && unseen && unseen(uid);
            if (counts) users.insert(uid);
        }
    }
    return std::vector<std::uint32_t>(users.begin(), users.end());
}

std::string JprProcess::userName(std::uint32_t uid) {
    const std::string name = jprProcUserName(static_cast<uid_t>(uid));
    return name.empty() ? "uid " + std::to_string(uid) : name;
}

}  // namespace jelvan
