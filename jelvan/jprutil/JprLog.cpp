/*
 * Writes log lines to a file that rotates by size and, when echo is on, to stderr. A line is
 * stamped and written under one lock, and the flush after it drives the file buffer, which counts
 * the bytes that left it, renames the full file, opens a fresh one and prunes old rotations. Lines
 * about dropped input first ask the limiter under a second lock, which is released before the
 * resulting counts go through the normal log path. A thread-local chain of scoped objects names
 * the source being handled. Fatal lines and failed invariants end in an exception after they are
 * logged.
 */
#include "JprLog.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "JpcException.h"
#include "JprClock.h"
#include "JprVersion.h"
#include "detail/JprFsOps.h"

namespace jelvan {

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The last path component, as the log reduces source file names: after every
// "/" followed by another character the name restarts; a trailing "/" stays.
const char* baseName(const char* path) {
    if (!path) return "";
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' && p[1] != '\0') name = p + 1;
    }
    return name;
}

std::string dirName(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    // For a file directly under the root substr(0, 0) would give an empty string, which here means
    // that the path has no directory.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A file name's extension is its last "." on (none for "." and ".."); the
// stem is what precedes it. path may hold directories: only its last part
// gives the extension.
void splitExtension(const std::string& path, std::string& stem, std::string& ext) {
    const auto slash = path.rfind('/');
    const std::string file = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const auto dot = file.rfind('.');
    // The length counts from the dot to the end: "logs/app.log" gives "logs/app" and ".log". A dot
    // in a directory name does not count, so "log.d/app" has no extension.
    const std::size_t extLen = (dot == std::string::npos || file == "." || file == "..") ? 0 : file.size() - dot;
    stem = path.substr(0, path.size() - extLen);
    ext = path.substr(path.size() - extLen);
}

void reportMkdirFailure(const std::string& dir, const std::string& reason) {
    std::cerr << "cannot create log directory : " << dir << " (reason: " << reason << ").\n";
    std::cerr.flush();
}

}  // namespace

std::string jpr_log_time_text(std::int64_t secondsSinceEpoch, int microseconds, bool utc) {
    const time_t t = static_cast<time_t>(secondsSinceEpoch);
    struct tm tmv;
    if (utc) {
        ::gmtime_r(&t, &tmv);
    } else {
        ::localtime_r(&t, &tmv);
    }
    char buf[64];
    // The month names come from the fixed table, not the locale, so with a four-digit year this
    // part is 20 characters long, the length jpr_rotated_log_order looks for.
    int n = std::snprintf(buf, sizeof buf, "%04d-%s-%02d %02d:%02d:%02d", tmv.tm_year + 1900,
                          kMonths[tmv.tm_mon % 12], tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    // Zero microseconds leave the fraction out; rotatedName passes 0 to get a time in whole
    // seconds. Otherwise 42 gives ".000042".
    if (microseconds != 0 && n > 0 && n < static_cast<int>(sizeof buf)) {
        std::snprintf(buf + n, sizeof buf - n, ".%06d", microseconds);
    }
    return buf;
}

// ---------------------------------------------------------------------------
// The rotating file buffer. It counts every byte handed to the file itself
// (no file-system call per line) and rotates right after the flush that
// brings the file to the limit or past it.
class JprRotatingLogStream::Buf : public std::basic_filebuf<char> {
public:
    Buf(JprRotatingLogStream* owner, const std::string& name, std::int64_t limit,
        std::ios_base::openmode mode, const JprLogFileOptions& options)
        : mOwner(owner), mName(name), mLimit(limit), mMode(mode), mOptions(options) {
        const std::string err = jprMakeDirs(dirName(mName));
        if (!err.empty()) reportMkdirFailure(dirName(mName), err);
        openLive();
    }

    // sync_base counts the flushed bytes without testing the limit, so this method itself leads to
    // one doRotate, however full the file is.
    void rotate() {
        sync_base();
        doRotate();
    }

    // Closes the file and opens the same name again without renaming anything. If the name was
    // moved away meanwhile, later lines go to a new file instead of following the old one.
    void reopen() {
        sync_base();
        if (is_open()) close();
        const std::string err = jprMakeDirs(dirName(mName));
        if (!err.empty()) reportMkdirFailure(dirName(mName), err);
        openLive();
    }

protected:
    int sync() override {
        if (!reopenIfClosed()) return -1;
        const std::int64_t before = pending();
        mInBaseCall = true;  // the base sync flushes through overflow: count here only
        const int r = std::basic_filebuf<char>::sync();
        mInBaseCall = false;
        // What was pending and no longer is has reached the file. The flag is cleared before this,
        // because account may rotate, and rotation sets and clears the same flag.
        account(before - pending());
        return r;
    }

    int_type overflow(int_type c) override {
        if (!reopenIfClosed()) return traits_type::eof();
        // Inside xsputn or sync the bytes are counted there, once.
        if (mInBaseCall) return std::basic_filebuf<char>::overflow(c);
        // account rotates as soon as the limit is reached, but a file can already be full when it
        // is opened; this catches it before more bytes go out.
        if (mPosition >= mLimit) doRotate();
        // The character c counts as pending beforehand. If it only lands in an empty buffer, 1 - 1
        // = 0 bytes are counted; if a buffer of 100 goes out with it, 101 - 0 = 101.
        const std::int64_t before = pending() + (traits_type::eq_int_type(c, traits_type::eof()) ? 0 : 1);
        const int_type r = std::basic_filebuf<char>::overflow(c);
        if (!traits_type::eq_int_type(r, traits_type::eof())) account(before - pending());
        return r;
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        // Large writes may bypass the buffer; count what left it.
        if (!reopenIfClosed()) return 0;
        // With 100 bytes pending, a write of 20 that stays in the buffer counts 100 + 20 - 120 =
        // 0, while one of 8000 that goes straight out counts 100 + 8000 - 0 = 8100.
        const std::int64_t before = pending();
        mInBaseCall = true;
        const std::streamsize r = std::basic_filebuf<char>::xsputn(s, n);
        mInBaseCall = false;
        account(before + r - pending());
        return r;
    }

private:
    // There is no put area right after opening or closing, hence the null test.
    std::int64_t pending() const { return pptr() ? static_cast<std::int64_t>(pptr() - pbase()) : 0; }

    // Flushes and counts like sync, but never rotates, for callers that are about to close or
    // rotate the file themselves.
    void sync_base() {
        const std::int64_t before = pending();
        mInBaseCall = true;
        std::basic_filebuf<char>::sync();
        mInBaseCall = false;
        mPosition += before - pending();
    }

    void account(std::int64_t delta) {
        if (delta <= 0) return;
        mPosition += delta;
        // The limit is tested after the bytes are out, so a file may exceed it by the last flush:
        // at 990 of 1000, a line of 30 gives 1020 and then the rotation.
        if (mPosition >= mLimit) doRotate();
    }

    bool openLive() {
        // Made (or tightened) with the program's mode before the stream opens it.
        if (mOptions.ownerOnly) jprPrepareOwnerOnlyFile(mName);
        if (!open(mName, mMode)) {
            // While the file stays closed, each write tries to open it again; the flag keeps that
            // to one message until an open succeeds.
            if (!mOpenFailReported) {
                std::cerr << "cannot open log file '" << mName << "' (reason: " << std::strerror(errno)
                          << ").\n";
                std::cerr.flush();
                mOpenFailReported = true;
            }
            mPosition = 0;
            return false;
        }
        mOpenFailReported = false;
        // With ate in the mode, the position after opening is the size of what is already there,
        // so a file of 300 bytes goes on counting from 300. Where no position can be had, the
        // count starts at 0.
        const pos_type p = seekoff(0, std::ios_base::cur, std::ios_base::out);
        mPosition = p == pos_type(off_type(-1)) ? 0 : static_cast<std::int64_t>(off_type(p));
        return true;
    }

    // A live file that could not be reopened (its directory was removed, say)
    // is tried again at the next write, so logging goes on once it can.
    bool reopenIfClosed() {
        if (is_open()) return true;
        // The error is not printed here, since this runs at every write while the file is closed;
        // openLive reports the failed open once.
        const std::string err = jprMakeDirs(dirName(mName));
        (void)err;
        return openLive();
    }

    // A name that no earlier rotation used: rotations within one second get
    // "-1", "-2", ... after the time, so no rotated file is ever overwritten.
    // The number goes past the highest one there, so a later rotation also
    // sorts later when old ones of that second were removed.
    std::string freeRotatedName() {
        const std::string base = mOwner->rotatedName(mName);
        // An empty name means no rename: doRotate then just closes the live file and opens it
        // again.
        if (base.empty()) return base;
        const long highest = highestSerial(base);
        if (highest < 0) return base;
        std::string stem, ext;
        splitExtension(base, stem, ext);
        // If the plain name and "-2" are there, the highest is 2 and this gives "-3", even though
        // "-1" is free. The plain name alone counts as 0 and gives "-1".
        return stem + "-" + std::to_string(highest + 1) + ext;
    }

    // The highest n of the files named base with "-n" before its extension
    // (0 for base itself, -1 for none).
    static long highestSerial(const std::string& base) {
        const auto slash = base.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : base.substr(0, slash));
        const std::string file = base.substr(slash == std::string::npos ? 0 : slash + 1);
        std::string stem, ext;
        splitExtension(file, stem, ext);
        stem += "-";
        long highest = -1;
        for (const std::string& f : jprListDir(dir)) {
            if (f == file) {
                highest = std::max(highest, 0L);
                continue;
            }
            // Equal sizes would mean that no digit stands between the dash and the extension, so
            // such a name is skipped as well.
            if (f.size() <= stem.size() + ext.size() || f.compare(0, stem.size(), stem) != 0 ||
                f.compare(f.size() - ext.size(), ext.size(), ext) != 0) {
                continue;
            }
            const std::string digits = f.substr(stem.size(), f.size() - stem.size() - ext.size());
            // Nine digits at most keep std::stol in range even where long has 32 bits.
            if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
            highest = std::max(highest, std::stol(digits));
        }
        return highest;
    }

    void doRotate() {
        // close hands bytes that are still buffered to overflow, which may find the limit reached
        // and call this method again; the guard stops that recursion.
        if (mRotating) return;
        mRotating = true;
        if (is_open()) {
            mInBaseCall = true;
            std::basic_filebuf<char>::sync();
            mInBaseCall = false;
            close();
        }
        // The name is chosen after the file is closed and just before the rename, so the directory
        // listing behind it is fresh.
        const std::string target = freeRotatedName();
        bool renamed = true;
        const int renameErr = target.empty() ? 0 : jprRenamePath(mName, target);
        if (renameErr != 0) {
            renamed = false;
            std::cerr << "cannot rotate log file '" << mName << "' to '" << target
                      << "' (reason: " << std::strerror(renameErr) << ").\n";
            std::cerr.flush();
        }
        const std::string err = jprMakeDirs(dirName(mName));
        if (!err.empty()) reportMkdirFailure(dirName(mName), err);
        openLive();
        // A failed rename leaves the full file live; count afresh so the next
        // attempt comes after another limit's worth of lines, not every line.
        if (!renamed) mPosition = 0;
        // After a failed rename no rotation was added, so there is nothing new to make room for.
        if (renamed) pruneRotated();
        mRotating = false;
    }

    // Only files named as this log's rotations are ever removed, oldest first.
    void pruneRotated() {
        // Zero keeps every rotated file.
        if (mOptions.keepRotated == 0) return;
        const std::string dir = dirName(mName);
        const std::string live = mName.substr(mName.rfind('/') == std::string::npos ? 0 : mName.rfind('/') + 1);
        std::vector<std::pair<std::string, std::string>> rotated;  // order, file
        for (const std::string& file : jprListDir(dir.empty() ? "." : dir)) {
            std::string order;
            if (jpr_rotated_log_order(live, file, order)) rotated.emplace_back(order, file);
        }
        if (rotated.size() <= mOptions.keepRotated) return;
        // The order text sorts as time does, so the oldest come first. With 7 files and
        // keepRotated 5, the first two are removed.
        std::sort(rotated.begin(), rotated.end());
        const std::size_t excess = rotated.size() - mOptions.keepRotated;
        for (std::size_t i = 0; i < excess; ++i) {
            // The listing gives bare file names, so the directory is put back in front, without
            // doubling the slash for the root.
            const std::string path = (dir.empty() ? std::string() : (dir == "/" ? dir : dir + "/")) + rotated[i].second;
            const int err = jprRemovePath(path);
            // A file that cannot be removed does not stop the others, and it is among the
            // candidates again at the next rotation.
            if (err != 0) {
                std::cerr << "cannot remove old log file '" << path << "' (reason: " << std::strerror(err) << ").\n";
                std::cerr.flush();
            }
        }
    }

    JprRotatingLogStream* mOwner;
    std::string mName;
    // Bytes that have reached the live file; those still in the put area are not included.
    std::int64_t mPosition = 0;
    std::int64_t mLimit;
    std::ios_base::openmode mMode;
    JprLogFileOptions mOptions;
    bool mRotating = false;
    // Set while a base class call runs that may itself call overflow, so that the same bytes are
    // not counted twice.
    bool mInBaseCall = false;
    bool mOpenFailReported = false;
};

JprRotatingLogStream::JprRotatingLogStream(const std::string& name, std::int64_t limit,
                                           std::ios_base::openmode mode, const JprLogFileOptions& options)
    : std::ostream(nullptr), mBuf(nullptr) {
    mBuf = new Buf(this, name, limit, mode, options);
    // A stream built on a null buffer starts with badbit set; attaching the real buffer here also
    // clears that state.
    rdbuf(mBuf);
}

JprRotatingLogStream::~JprRotatingLogStream() {
    // The buffer is detached before it goes. Its base destructor still writes out what is pending,
    // but no longer through the overrides above, so closing cannot start a rotation.
    rdbuf(nullptr);
    delete mBuf;
}

// "logs/app.log" becomes "logs/app_2010-Mar-05 09:07:03.log". The time is UTC, so no hour repeats
// when local time is set back in autumn. jpr_rotated_log_order reads this layout back, so the two
// must change together.
std::string JprRotatingLogStream::rotatedName(const std::string& name) {
    const std::int64_t nowUs = jprWallUs();
    const std::string dir = dirName(name);
    std::string stem, ext;
    splitExtension(name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1), stem, ext);
    std::string out;
    if (!dir.empty()) out = dir == "/" ? "/" : dir + "/";
    out += stem + "_" + jpr_log_time_text(nowUs / 1000000, 0, true) + ext;
    return out;
}

void JprRotatingLogStream::rotate() {
    flush();
    mBuf->rotate();
}

void JprRotatingLogStream::reopen() {
    flush();
    mBuf->reopen();
}

// The first bound that the level does not exceed decides, so the order of the tests matters; a
// level above them all gives 7.
int jpr_journal_priority(int level) {
    // syslog: 2 crit, 3 err, 4 warning, 5 notice, 6 info, 7 debug.
    if (level <= JLL_ERROR) return 3;
    if (level <= JLL_FATAL) return 2;
    if (level <= JLL_WARNING) return 4;
    if (level <= JLL_NOTICE) return 5;
    if (level <= JLL_INFO) return 6;
    return 7;
}

// ---------------------------------------------------------------------------

JprLog::JprLog(JpcLogLevel threshold) : mThreshold(threshold) {}

JprLog::~JprLog() = default;

JprLog& JprLog::instance() { return JpcSingleton<JprLog, 0>::instance(); }

void JprLog::log(JpcLogLevel level, const std::string& text, const char* sourceFile, int line) {
    // This also comes before the throw at the end: a JLL_FATAL line raises its exception only when
    // its level is enabled.
    if (!enabled(level)) return;
    // The time is taken before the lock, so lines of two threads may stand in the file in another
    // order than their stamps.
    const std::int64_t nowUs = jprWallUs();
    const std::string stamp = jpr_log_time_text(nowUs / 1000000, static_cast<int>(nowUs % 1000000), false);

    std::unique_lock<std::mutex> lock(mLock);
    const char* file = baseName(sourceFile);
    const std::string tag = "[" + std::to_string(line) + "]";
    if (mFile) {
        mFile->clear();  // a failed write earlier must not silence the log for good
        *mFile << stamp << tag << text << '\n';
        // The flush reaches the buffer's sync, so the size is brought up to date, and a due
        // rotation done, with each line.
        mFile->flush();
    }
    if (mEcho.load(std::memory_order_relaxed)) {
        if (mJournal.load(std::memory_order_relaxed)) {
            // One journal entry per line of the text, each with its priority.
            const std::string prio = "<" + std::to_string(jpr_journal_priority(level)) + ">";
            std::size_t at = 0;
            while (at < text.size()) {
                std::size_t end = text.find('\n', at);
                if (end == std::string::npos) end = text.size();
                // Blank lines inside the text are dropped: "a\n\nb" at priority 3 gives "<3>a" and
                // "<3>b".
                if (end > at) std::cerr << prio << text.substr(at, end - at) << '\n';
                at = end + 1;
            }
            // An empty text still leaves one entry, which the loop above would not write.
            if (text.empty()) std::cerr << prio << '\n';
        } else {
            std::cerr << stamp << tag << text << '\n';
        }
        std::cerr.flush();
    }
    // The line is already written when this throws, and unwinding releases the lock.
    if (level == JLL_FATAL) {
        throw JpcException(file, line, text.c_str());
    }
}

void JprLog::setSend2File(const std::string& path) { setSend2File(path, JprLogFileOptions()); }

void JprLog::setSend2File(const std::string& path, const JprLogFileOptions& options) {
    std::lock_guard<std::mutex> lock(mLock);
    if (mFile) {
        // The file used so far is left under a rotated name before the new stream replaces it,
        // even when it is far from its limit.
        mFile->flush();
        mFile->rotate();
    }
    // app sends each write to the end of the file, and ate makes the position after opening the
    // file's size, from which the rotation count starts.
    mFile = std::make_shared<JprRotatingLogStream>(
        path, kRotateLimitBytes, std::ios_base::out | std::ios_base::ate | std::ios_base::app, options);
    mFilePath = path;
}

bool JprLog::admitDrop(JpcLogLevel level, const std::string& source, const char* sourceFile, int line) {
    // Lines of a disabled level are not counted either, so they never show up in a report.
    if (!enabled(level)) return false;
    std::vector<JprDropLimiter::Report> reports;
    bool write = false;
    {
        // The lock covers the limiter alone. The reports are written after it is released, so it
        // is never held while log waits for its own lock.
        std::lock_guard<std::mutex> lock(mDropLock);
        write = mDrops.admit(sourceFile, line, level, source, static_cast<std::int64_t>(jprBootUs()), reports);
    }
    writeDropReports(reports);
    return write;
}

// Without this call, the counts of windows that are over wait for the next admitDrop, which may be
// long after a flood has stopped. With all set, counts of windows still running are written too.
void JprLog::flushDropReports(bool all) {
    std::vector<JprDropLimiter::Report> reports;
    {
        std::lock_guard<std::mutex> lock(mDropLock);
        mDrops.expire(static_cast<std::int64_t>(jprBootUs()), all, reports);
    }
    writeDropReports(reports);
}

namespace {

// The innermost source in scope on this thread; each object keeps the one it covered in mOuter.
thread_local const JprDropSource* tDropSource = nullptr;

}  // namespace

JprDropSource::JprDropSource(TextFn text, const void* what) : mText(text), mWhat(what), mOuter(tDropSource) {
    tDropSource = this;
}

// Puts the covered source back, which is right only when objects end in reverse order on the
// thread that made them, as local variables do.
JprDropSource::~JprDropSource() { tDropSource = mOuter; }

std::string JprDropSource::current() {
    const JprDropSource* s = tDropSource;
    // The text is made only on request, so what must stay valid as long as the object is in scope.
    // An inner source without a text function hides the outer one and gives an empty text.
    return s && s->mText ? s->mText(s->mWhat) : std::string();
}

// The reset empties both tables, and counts not yet reported go with them; flushDropReports(true)
// beforehand writes them out.
void JprLog::setDropLimits(const JprDropLimits& limits) {
    std::lock_guard<std::mutex> lock(mDropLock);
    mDrops.reset(limits);
}

void JprLog::writeDropReports(const std::vector<JprDropLimiter::Report>& reports) {
    // Under the call site's own line number, so the count sits with the lines it stands for.
    for (const JprDropLimiter::Report& r : reports) {
        const std::string from = r.source.empty() ? std::string("several sources") : r.source;
        // A count logged as JLL_FATAL would make log throw, so it is written as an error instead.
        const JpcLogLevel level = static_cast<JpcLogLevel>(r.level == JLL_FATAL ? JLL_ERROR : r.level);
        log(level,
            JprFmt("(%d similar lines suppressed: %s:%d from %s)", r.suppressed, baseName(r.file), r.line, from).str(),
            r.file, r.line);
    }
}

// Turns a rotated file's name into a text that sorts by age, or returns false for other names. For
// live name "app.log", "app_2010-Mar-05 09:07:03-2.log" gives "2010030509070300000002".
bool jpr_rotated_log_order(const std::string& liveName, const std::string& file, std::string& order) {
    std::string stem, ext;
    splitExtension(liveName, stem, ext);
    // stem "_" "2010-Mar-05 09:07:03" ["-" n] ext
    const std::size_t timeLen = 20;
    const std::string prefix = stem + "_";
    // This length check keeps prefix, time and extension from overlapping, and the positions read
    // below within the name.
    if (file.size() < prefix.size() + timeLen + ext.size()) return false;
    if (file.compare(0, prefix.size(), prefix) != 0) return false;
    if (file.compare(file.size() - ext.size(), ext.size(), ext) != 0) return false;
    const std::string t = file.substr(prefix.size(), timeLen);
    const std::string rest = file.substr(prefix.size() + timeLen, file.size() - ext.size() - prefix.size() - timeLen);
    const auto digits = [](const std::string& x, std::size_t at, std::size_t n) {
        for (std::size_t i = at; i < at + n; ++i)
            if (x[i] < '0' || x[i] > '9') return false;
        return true;
    };
    if (!digits(t, 0, 4) || t[4] != '-' || t[8] != '-' || !digits(t, 9, 2) || t[11] != ' ' || !digits(t, 12, 2) ||
        t[14] != ':' || !digits(t, 15, 2) || t[17] != ':' || !digits(t, 18, 2)) {
        return false;
    }
    int month = -1;
    // The month becomes a number because the names do not sort by date: "Apr" would come before
    // "Jan".
    for (int m = 0; m < 12; ++m)
        if (t.compare(5, 3, kMonths[m]) == 0) month = m;
    if (month < 0) return false;
    std::string serial = "0";
    if (!rest.empty()) {
        // One to seven digits may follow the dash, which fits the eight-digit padding below, so
        // "-10" sorts after "-9". A name without a number counts as 0 and comes before "-1".
        if (rest[0] != '-' || rest.size() < 2 || rest.size() > 8 || !digits(rest, 1, rest.size() - 1)) return false;
        serial = rest.substr(1);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%02d%s%s%s%s%08ld", t.substr(0, 4).c_str(), month + 1, t.substr(9, 2).c_str(),
                  t.substr(12, 2).c_str(), t.substr(15, 2).c_str(), t.substr(18, 2).c_str(), std::atol(serial.c_str()));
    order = buf;
    return true;
}

void JprLog::reopenFile() {
    std::lock_guard<std::mutex> lock(mLock);
    if (mFile) mFile->reopen();
}

std::string JprLog::getFilePath() {
    std::lock_guard<std::mutex> lock(mLock);
    return mFilePath;
}

void jpr_log(JpcLogLevel level, FormatCategory<1>, const JprFmt& format, const char* sourceFile, int line) {
    // The text is rendered before log takes its lock, so formatting does not hold up other
    // threads.
    JprLog::instance().log(level, format.str(), sourceFile, line);
}

void jpr_dump_stack() {}

void jpr_invariant_failed(const char* condition, const JprFmt& message, const char* sourceFile, int line) {
    const std::string report = JprFmt("[v%d.%d.%d] Invariant violated '%s' : %s.\n", kLibVersionMajor,
                                      kLibVersionMinor, kLibVersionPatch, condition, message.str())
                                   .str();
    // Logged as an error and not as fatal, because log would then throw before the steps below.
    // The function does not return: it throws with the whole report even when the error level is
    // disabled.
    JprLog::instance().log(JLL_ERROR, report, sourceFile, line);
    jpr_dump_stack();
    throw JpcException(sourceFile ? sourceFile : "", line, report);
}

}  // namespace jelvan
