#pragma once
// Test support: points the process's log at a file of the test program's
// scratch directory and lets a test read what was logged since it started
// capturing.
#include <fstream>
#include <string>

#include "JprLog.h"
#include "JprTestDir.h"

namespace jelvan {
namespace testsupport {

class JprLogCapture {
public:
    explicit JprLogCapture(JpcLogLevel level = JLL_DEBUG) : mSaved(JprLog::instance().getLogLevel()) {
        const std::string path = logPath();
        // Another test may have pointed the log elsewhere in between.
        if (JprLog::instance().getFilePath() != path) JprLog::instance().setSend2File(path);
        JprLog::instance().setSend2StdErr(false);
        JprLog::instance().setLogLevel(level);
        // Lines about dropped input are limited per source: an earlier
        // test's lines must not use up this one's.
        JprLog::instance().setDropLimits(JprDropLimits());
        mOffset = fileSize(path);
    }
    ~JprLogCapture() { JprLog::instance().setLogLevel(mSaved); }
    JprLogCapture(const JprLogCapture&) = delete;
    JprLogCapture& operator=(const JprLogCapture&) = delete;

    // Everything logged since this capture began.
    std::string text() const {
        const std::string all = readFile(logPath());
        // A rotation in between starts the file afresh.
        return all.size() >= mOffset ? all.substr(mOffset) : all;
    }
    bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }
    std::size_t count(const std::string& needle) const {
        const std::string t = text();
        std::size_t n = 0;
        for (std::size_t p = t.find(needle); p != std::string::npos; p = t.find(needle, p + needle.size())) ++n;
        return n;
    }

    static std::string logPath() { return JprTestDir::base() + "/capture.log"; }

private:
    static std::size_t fileSize(const std::string& path) {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        return in ? static_cast<std::size_t>(in.tellg()) : 0;
    }

    JpcLogLevel mSaved;
    std::size_t mOffset = 0;
};

}  // namespace testsupport
}  // namespace jelvan
