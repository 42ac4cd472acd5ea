#include "JprLog.h"

#include <time.h>

#include <cerrno>
#include <cstdio>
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
    if (slash == 0) return "/";
    return path.substr(0, slash);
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
    int n = std::snprintf(buf, sizeof buf, "%04d-%s-%02d %02d:%02d:%02d", tmv.tm_year + 1900,
                          kMonths[tmv.tm_mon % 12], tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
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
        std::ios_base::openmode mode)
        : mOwner(owner), mName(name), mLimit(limit), mMode(mode) {
        const std::string err = jprMakeDirs(dirName(mName));
        if (!err.empty()) reportMkdirFailure(dirName(mName), err);
        openLive();
    }

    void rotate() {
        sync_base();
        doRotate();
    }

protected:
    int sync() override {
        if (!reopenIfClosed()) return -1;
        const std::int64_t before = pending();
        mInBaseCall = true;  // the base sync flushes through overflow: count here only
        const int r = std::basic_filebuf<char>::sync();
        mInBaseCall = false;
        account(before - pending());
        return r;
    }

    int_type overflow(int_type c) override {
        if (!reopenIfClosed()) return traits_type::eof();
        // Inside xsputn or sync the bytes are counted there, once.
        if (mInBaseCall) return std::basic_filebuf<char>::overflow(c);
        if (mPosition >= mLimit) doRotate();
        const std::int64_t before = pending() + (traits_type::eq_int_type(c, traits_type::eof()) ? 0 : 1);
        const int_type r = std::basic_filebuf<char>::overflow(c);
        if (!traits_type::eq_int_type(r, traits_type::eof())) account(before - pending());
        return r;
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        // Large writes may bypass the buffer; count what left it.
        if (!reopenIfClosed()) return 0;
        const std::int64_t before = pending();
        mInBaseCall = true;
        const std::streamsize r = std::basic_filebuf<char>::xsputn(s, n);
        mInBaseCall = false;
        account(before + r - pending());
        return r;
    }

private:
    std::int64_t pending() const { return pptr() ? static_cast<std::int64_t>(pptr() - pbase()) : 0; }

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
        if (mPosition >= mLimit) doRotate();
    }

    bool openLive() {
        if (!open(mName, mMode)) {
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
        const pos_type p = seekoff(0, std::ios_base::cur, std::ios_base::out);
        mPosition = p == pos_type(off_type(-1)) ? 0 : static_cast<std::int64_t>(off_type(p));
        return true;
    }

    // A live file that could not be reopened (its directory was removed, say)
    // is tried again at the next write, so logging goes on once it can.
    bool reopenIfClosed() {
        if (is_open()) return true;
        const std::string err = jprMakeDirs(dirName(mName));
        (void)err;
        return openLive();
    }

    // A name that no earlier rotation used: rotations within one second get
    // "-1", "-2", ... after the time, so no rotated file is ever overwritten.
    std::string freeRotatedName() {
        const std::string base = mOwner->rotatedName(mName);
        if (base.empty() || !jprPathExists(base)) return base;
        const std::string file = base.substr(base.rfind('/') == std::string::npos ? 0 : base.rfind('/') + 1);
        const auto dot = file.rfind('.');
        const std::size_t extLen = (dot == std::string::npos || file == "." || file == "..") ? 0 : file.size() - dot;
        const std::string stem = base.substr(0, base.size() - extLen);
        const std::string ext = base.substr(base.size() - extLen);
        for (int i = 1; i < 1000000; ++i) {
            std::string candidate = stem + "-" + std::to_string(i) + ext;
            if (!jprPathExists(candidate)) return candidate;
        }
        return std::string();
    }

    void doRotate() {
        if (mRotating) return;
        mRotating = true;
        if (is_open()) {
            mInBaseCall = true;
            std::basic_filebuf<char>::sync();
            mInBaseCall = false;
            close();
        }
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
        mRotating = false;
    }

    JprRotatingLogStream* mOwner;
    std::string mName;
    std::int64_t mPosition = 0;
    std::int64_t mLimit;
    std::ios_base::openmode mMode;
    bool mRotating = false;
    bool mInBaseCall = false;
    bool mOpenFailReported = false;
};

JprRotatingLogStream::JprRotatingLogStream(const std::string& name, std::int64_t limit,
                                           std::ios_base::openmode mode)
    : std::ostream(nullptr), mBuf(nullptr) {
    mBuf = new Buf(this, name, limit, mode);
    rdbuf(mBuf);
}

JprRotatingLogStream::~JprRotatingLogStream() {
    rdbuf(nullptr);
    delete mBuf;
}

std::string JprRotatingLogStream::rotatedName(const std::string& name) {
    const std::int64_t nowUs = jprWallUs();
    const std::string dir = dirName(name);
    const std::string file = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    std::string stem = file;
    std::string ext;
    const auto dot = file.rfind('.');
    if (dot != std::string::npos && file != "." && file != "..") {
        stem = file.substr(0, dot);
        ext = file.substr(dot);
    }
    std::string out;
    if (!dir.empty()) out = dir == "/" ? "/" : dir + "/";
    out += stem + "_" + jpr_log_time_text(nowUs / 1000000, 0, true) + ext;
    return out;
}

void JprRotatingLogStream::rotate() {
    flush();
    mBuf->rotate();
}

// ---------------------------------------------------------------------------

JprLog::JprLog(JpcLogLevel threshold) : mThreshold(threshold) {}

JprLog::~JprLog() = default;

JprLog& JprLog::instance() { return JpcSingleton<JprLog, 0>::instance(); }

void JprLog::log(JpcLogLevel level, const std::string& text, const char* sourceFile, int line) {
    if (!enabled(level)) return;
    const std::int64_t nowUs = jprWallUs();
    const std::string stamp = jpr_log_time_text(nowUs / 1000000, static_cast<int>(nowUs % 1000000), false);

    std::unique_lock<std::mutex> lock(mLock);
    const char* file = baseName(sourceFile);
    const std::string tag = "[" + std::to_string(line) + "]";
    if (mFile) {
        mFile->clear();  // a failed write earlier must not silence the log for good
        *mFile << stamp << tag << text << '\n';
        mFile->flush();
    }
    if (mEcho.load(std::memory_order_relaxed)) {
        std::cerr << stamp << tag << text << '\n';
        std::cerr.flush();
    }
    if (level == JLL_FATAL) {
        throw JpcException(file, line, text.c_str());
    }
}

void JprLog::setSend2File(const std::string& path) {
    std::lock_guard<std::mutex> lock(mLock);
    if (mFile) {
        mFile->flush();
        mFile->rotate();
    }
    mFile = std::make_shared<JprRotatingLogStream>(
        path, kRotateLimitBytes, std::ios_base::out | std::ios_base::ate | std::ios_base::app);
    mFilePath = path;
}

std::string JprLog::getFilePath() {
    std::lock_guard<std::mutex> lock(mLock);
    return mFilePath;
}

void jpr_log(JpcLogLevel level, FormatCategory<1>, const JprFmt& format, const char* sourceFile, int line) {
    JprLog::instance().log(level, format.str(), sourceFile, line);
}

void jpr_dump_stack() {}

void jpr_invariant_failed(const char* condition, const JprFmt& message, const char* sourceFile, int line) {
    const std::string report = JprFmt("[v%d.%d.%d] Invariant violated '%s' : %s.\n", kLibVersionMajor,
                                      kLibVersionMinor, kLibVersionPatch, condition, message.str())
                                   .str();
    JprLog::instance().log(JLL_ERROR, report, sourceFile, line);
    jpr_dump_stack();
    throw JpcException(sourceFile ? sourceFile : "", line, report);
}

}  // namespace jelvan
