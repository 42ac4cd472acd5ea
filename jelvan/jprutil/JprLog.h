#pragma once
// The process-wide log: numbered levels, one flushed line per call, a local
// time stamp to the microsecond, a file rotated at 1 MiB, optional echo to
// standard error. Lines look like
//   2010-Mar-05 09:07:03.004512[278]thread 'PIF Facade' starts running.
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "JprDropLimiter.h"
#include "JprFmt.h"
#include "JpcSingleton.h"

namespace jelvan {

// Smaller is more severe; a line is written when level <= threshold.
enum JpcLogLevel : int {
    JLL_ERROR = 100,
    JLL_FATAL = 150,  // written, then thrown as JpcException
    JLL_WARNING = 200,
    JLL_NOTICE = 300,  // the default threshold
    JLL_INFO = 400,
    JLL_DEBUG = 500,
};

// Selects how jpr_log builds the text: 1 the plain message, 2 the message
// followed by the crypto library's error queue (declared in jprcrypto).
template <int N>
struct FormatCategory {};

class JprRotatingLogStream;

// How a program keeps its log files. The defaults are the library's: every
// rotated file stays and files get the usual mode under the umask.
struct JprLogFileOptions {
    // Rotated files kept beside the live one; older ones are removed. 0 keeps all.
    unsigned keepRotated = 0;
    // Created with these permission bits whatever the umask, and an existing
    // file with group or other bits is tightened at open; false: the umask decides.
    bool ownerOnly = false;
};

// How lines echoed to standard error look: the log's own form, or the
// systemd journal's (a "<N>" syslog priority before each line, no time stamp:
// the journal stamps lines itself; sd-daemon(3)).
enum class JprStdErrFormat { kPlain, kJournal };

// The syslog priority ("<N>") of a log level in the journal's form.
int jpr_journal_priority(int level);

class JprLog {
public:
    static constexpr std::int64_t kRotateLimitBytes = 1048576;  // 1 MiB, not 10^6

    explicit JprLog(JpcLogLevel threshold = JLL_NOTICE);
    JprLog(const JprLog&) = delete;
    JprLog& operator=(const JprLog&) = delete;
    virtual ~JprLog();

    // Writes one line; throws JpcException after writing a level-150 line.
    void log(JpcLogLevel level, const std::string& text, const char* sourceFile, int line);
    // Moves the present file (if any) aside and continues in a rotating file at path.
    void setSend2File(const std::string& path);
    void setSend2File(const std::string& path, const JprLogFileOptions& options);

    void setLogLevel(JpcLogLevel level) { mThreshold.store(level, std::memory_order_relaxed); }
    JpcLogLevel getLogLevel() const {
        return static_cast<JpcLogLevel>(mThreshold.load(std::memory_order_relaxed));
    }
    void setSend2StdErr(bool on) { mEcho.store(on, std::memory_order_relaxed); }
    bool getSend2StdErr() const { return mEcho.load(std::memory_order_relaxed); }
    void setStdErrFormat(JprStdErrFormat format) { mJournal.store(format == JprStdErrFormat::kJournal); }
    // Closes the log file and opens its path again, without rotating: after
    // logrotate moved the file away, lines go to a new file of the name.
    void reopenFile();
    bool enabled(int level) const { return level <= mThreshold.load(std::memory_order_relaxed); }
    // The path given to the last setSend2File, empty when there was none.
    std::string getFilePath();

    static JprLog& instance();

    // Lines about dropped outside input (JLOG_DROP): whether the line of the
    // call site (sourceFile, line) about source may be written now. Counts of
    // suppressed lines whose window is over are written first.
    bool admitDrop(JpcLogLevel level, const std::string& source, const char* sourceFile, int line);
    // Writes the counts of suppressed lines whose window is over (every
    // count with all): programs call it now and then and at their end, so a
    // flood that stopped is still reported.
    void flushDropReports(bool all = false);
    // New limits; what was counted so far is forgotten unreported.
    void setDropLimits(const JprDropLimits& limits);

private:
    void writeDropReports(const std::vector<JprDropLimiter::Report>& reports);

    std::mutex mLock;
    std::atomic<int> mThreshold;
    std::atomic<bool> mEcho{false};
    std::atomic<bool> mJournal{false};
    std::shared_ptr<JprRotatingLogStream> mFile;
    std::string mFilePath;
    std::mutex mDropLock;  // never held while writing
    JprDropLimiter mDrops;
};

// The source (the peer's address or HIT) of the outside input this thread
// handles now, for lines about its drop (JLOG_DROP) written by code that is
// not told it, a parser or a cipher: the input's entry opens a scope for
// the handling's length, and the text is made only when such a line is
// about to be written. Scopes nest; the innermost counts.
class JprDropSource {
public:
    using TextFn = std::string (*)(const void* what);
    JprDropSource(TextFn text, const void* what);
    ~JprDropSource();
    JprDropSource(const JprDropSource&) = delete;
    JprDropSource& operator=(const JprDropSource&) = delete;
    // The innermost scope's text on this thread; empty when none is open.
    static std::string current();

private:
    TextFn mText;
    const void* mWhat;
    const JprDropSource* mOuter;
};

template <>
struct JpcSingletonSlot<JprLog> {
    static constexpr int value = 9;
};

// The output stream of a log file; rotatedName gives the name under which a
// full file is kept.
class JprRotatingLogStream : public std::ostream {
public:
    JprRotatingLogStream(const std::string& name, std::int64_t limit, std::ios_base::openmode mode,
                         const JprLogFileOptions& options = JprLogFileOptions());
    ~JprRotatingLogStream() override;
    virtual std::string rotatedName(const std::string& name);
    // Moves the live file aside now and reopens a fresh one of the same name.
    void rotate();
    // Closes the live file and opens its name again (created when missing).
    void reopen();

private:
    class Buf;
    Buf* mBuf;
};

// Whether file (a name without directory) is a rotated file of the live
// file liveName under rotatedName's default scheme, and if so its place in
// time order (the UTC time and the number of a same-second rotation).
bool jpr_rotated_log_order(const std::string& liveName, const std::string& file, std::string& order);

// The local wall-clock time in the log's form: "2010-Mar-05 09:07:03.004512",
// the fraction only when it is not zero.
std::string jpr_log_time_text(std::int64_t secondsSinceEpoch, int microseconds, bool utc);

void jpr_log(JpcLogLevel level, FormatCategory<1>, const JprFmt& format, const char* sourceFile, int line);

// The stack-dump hook of every invariant report. It writes nothing.
void jpr_dump_stack();

// Logs the broken-invariant report at error level, calls the stack-dump hook
// and throws JpcException with the report.
[[noreturn]] void jpr_invariant_failed(const char* condition, const JprFmt& message,
                                       const char* sourceFile, int line);

}  // namespace jelvan

// Log call sites. The format is only rendered when the line passes the threshold.
#define JPR_LOG(level, ...)                                                                  \
    do {                                                                                     \
        const ::jelvan::JpcLogLevel jprLogLevel_ = (level);                                  \
        if (::jelvan::JprLog::instance().enabled(jprLogLevel_))                              \
            ::jelvan::jpr_log(jprLogLevel_, ::jelvan::FormatCategory<1>(),                   \
                              ::jelvan::JprFmt(__VA_ARGS__), __FILE__, __LINE__);            \
    } while (0)
#define JLOG_ERROR(...) JPR_LOG(::jelvan::JLL_ERROR, __VA_ARGS__)
#define JLOG_FATAL(...) JPR_LOG(::jelvan::JLL_FATAL, __VA_ARGS__)
#define JLOG_WARNING(...) JPR_LOG(::jelvan::JLL_WARNING, __VA_ARGS__)
#define JLOG_NOTICE(...) JPR_LOG(::jelvan::JLL_NOTICE, __VA_ARGS__)
#define JLOG_INFO(...) JPR_LOG(::jelvan::JLL_INFO, __VA_ARGS__)
#define JLOG_DEBUG(...) JPR_LOG(::jelvan::JLL_DEBUG, __VA_ARGS__)
// A line about dropped outside input: written like JPR_LOG, but limited per
// call site and source (the peer's address or HIT, as text), so a peer's
// junk cannot fill the disk; a count of what was left out follows later.
#define JLOG_DROP(level, source, ...)                                                        \
    do {                                                                                     \
        const ::jelvan::JpcLogLevel jprLogLevel_ = (level);                                  \
        if (::jelvan::JprLog::instance().enabled(jprLogLevel_) &&                            \
            ::jelvan::JprLog::instance().admitDrop(jprLogLevel_, (source), __FILE__, __LINE__)) \
            ::jelvan::jpr_log(jprLogLevel_, ::jelvan::FormatCategory<1>(),                   \
                              ::jelvan::JprFmt(__VA_ARGS__), __FILE__, __LINE__);            \
    } while (0)
// "Return Error: %s" at error level, the inner message formatted first.
#define JLOG_RETURN_ERROR(...) \
    JLOG_ERROR("Return Error: %s", ::jelvan::JprFmt(__VA_ARGS__).str())
#define JLOG_DROP_RETURN_ERROR(source, ...) \
    JLOG_DROP(::jelvan::JLL_ERROR, (source), "Return Error: %s", ::jelvan::JprFmt(__VA_ARGS__).str())

// Broken invariants. The condition text of the report is the check as written,
// wrapped as fA(...) (a failed assertion) or nA(...) (a state that must not be
// reached).
#define JPR_FA(cond, ...)                                                                    \
    do {                                                                                     \
        if (!(cond))                                                                         \
            ::jelvan::jpr_invariant_failed("fA(" #cond ")", ::jelvan::JprFmt(__VA_ARGS__),   \
                                           __FILE__, __LINE__);                              \
    } while (0)
#define JPR_NA(cond, ...)                                                                    \
    do {                                                                                     \
        if (!(cond))                                                                         \
            ::jelvan::jpr_invariant_failed("nA(" #cond ")", ::jelvan::JprFmt(__VA_ARGS__),   \
                                           __FILE__, __LINE__);                              \
    } while (0)
