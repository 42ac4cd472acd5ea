#include "JprProcess.h"

#include <locale>
#include <new>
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
    if (comm.size() < kJprProcCommLen) return comm;
    for (const std::string& full : jprProcFullNames(e.pid)) {
        const std::string name = lowered(full);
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
    try {
        proc = std::make_shared<JprProcess>(command, arguments, flag);
    } catch (const std::bad_alloc&) {
        JLOG_WARNING("unable to create process '%s  %s'", command, arguments);
        return std::shared_ptr<JprProcess>();
    }
    if (waitForEnd) proc->mImpl.wait(-1);
    const JprProcImpl_Base::ProcStatus st = proc->mImpl.status;
    if (st == JprProcImpl_Base::RUNNING || st == JprProcImpl_Base::ENDED) return proc;
    return std::shared_ptr<JprProcess>();
}

bool JprProcess::checkOrKill(const std::string& programName, bool kill) {
    std::string wanted = lowered(programName);
    if (wanted.size() > kJprProcCommLen) {
        JLOG_DEBUG("program name too long to match: %d (%d, %s)", wanted.size(), kJprProcMatchNameLen, wanted);
        if (wanted.size() > kJprProcMatchNameLen) wanted.resize(kJprProcMatchNameLen);
    }
    const pid_t self = jprProcSelfPid();
    const uid_t user = jprProcSelfRealUid();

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

    bool found = false;
    for (const JprProcEntry& e : table) {
        if (e.pid == self || e.zombie || e.realUid != user) continue;
        // Cheap test first: the kernel's name must be the start of the wanted one.
        const std::string comm = lowered(e.comm);
        if (wanted.compare(0, kJprProcCommLen, comm) != 0) continue;
        if (matchName(e) != wanted) continue;
        if (!kill || jprProcTerminate(e.pid) == 0) found = true;
    }
    return found;
}

}  // namespace jelvan
