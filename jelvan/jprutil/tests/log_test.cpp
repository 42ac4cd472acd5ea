/*
 * Drives the process-wide log and a rotating log file stream with real files, and checks the text,
 * names, sizes and modes that result. The LogTest fixture points the one shared JprLog at a new
 * path for each test; other settings a test changes, such as the drop limits, carry over unless it
 * sets them back. The stream tests open their own stream with a limit of 100 bytes, so one long
 * line is enough to rotate. The remaining tests check single helpers for names, times, journal
 * priorities and the source of dropped input.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JpcException.h"
#include "JprLog.h"
#include "JprTestDir.h"

using namespace jelvan;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::readFile;

namespace {

// Returns the names sorted, since readdir gives them in no fixed order. A directory that cannot be
// opened yields an empty list.
std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") out.push_back(n);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A line end at the close of the text adds no entry, but a doubled one does: "a\n" gives one
// entry, "a\n\n" gives "a" and an empty one. The size checks below count on this.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream is(text);
    std::string l;
    while (std::getline(is, l)) out.push_back(l);
    return out;
}

// Date, time and the source line in brackets, as in 2010-Mar-05 09:07:03.004512[278]. The fraction
// is optional because the time text leaves it out when the microseconds are zero.
const std::regex kLinePrefix(R"(^\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d{6})?\[\d+\])");

// Every test's log lives below the program's scratch directory: the next
// test's setSend2File moves the present file aside, as the log does in a
// program, so a test's files stay until the program ends.
const std::string& baseDir() { return jelvan::testsupport::JprTestDir::base(); }

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Numbers the tests t1, t2 and so on, so that no two share a directory. Nothing here makes
        // the sub directory: opening the log file has to do it.
        static int counter = 0;
        dir = baseDir() + "/t" + std::to_string(++counter);
        logPath = dir + "/sub/qubrix.log";
        savedLevel = JprLog::instance().getLogLevel();
        JprLog::instance().setSend2StdErr(false);
        JprLog::instance().setSend2File(logPath);
    }
    // Puts back just the level; the log keeps this test's file until the next setSend2File.
    void TearDown() override { JprLog::instance().setLogLevel(savedLevel); }
    std::string live() { return readFile(logPath); }

    std::string dir;
    std::string logPath;
    JpcLogLevel savedLevel{};
};

TEST_F(LogTest, LevelFilteringAtDefaultThreshold) {
    JprLog::instance().setLogLevel(JLL_NOTICE);
    struct Case {
        JpcLogLevel level;
        bool written;
    } cases[] = {{JLL_ERROR, true},  {JLL_WARNING, true}, {JLL_NOTICE, true},
                 {JLL_INFO, false}, {JLL_DEBUG, false}};
    for (const Case& c : cases) {
        JPR_LOG(c.level, "level %d line", static_cast<int>(c.level));
    }
    const std::string text = live();
    for (const Case& c : cases) {
        const std::string needle = "level " + std::to_string(c.level) + " line";
        EXPECT_EQ(text.find(needle) != std::string::npos, c.written) << c.level;
    }
    for (const std::string& l : lines(text)) EXPECT_TRUE(std::regex_search(l, kLinePrefix)) << l;
}

TEST_F(LogTest, FatalLineIsWrittenThenThrown) {
    JprLog::instance().setLogLevel(JLL_NOTICE);
    try {
        JLOG_FATAL("fatal %s", "thing");
        FAIL() << "no exception";
    } catch (const JpcException& e) {
        EXPECT_STREQ(e.what(), "fatal thing");
    }
    EXPECT_NE(live().find("]fatal thing\n"), std::string::npos);
}

TEST_F(LogTest, FatalBelowThresholdNeitherWritesNorThrows) {
    // FATAL ranks below ERROR for the threshold, so at JLL_ERROR it is filtered out, and the
    // exception goes with it. Code after a JLOG_FATAL can therefore be reached at this level.
    JprLog::instance().setLogLevel(JLL_ERROR);
    EXPECT_NO_THROW(JLOG_FATAL("hidden fatal"));
    EXPECT_NO_THROW(JprLog::instance().log(JLL_FATAL, "direct hidden", "x.cpp", 1));
    EXPECT_EQ(live().find("hidden"), std::string::npos);
}

TEST_F(LogTest, LineLayoutAndTrailingNewline) {
    JprLog::instance().setLogLevel(JLL_NOTICE);
    JprLog::instance().log(JLL_NOTICE, "with newline\n", "src/a.cpp", 278);
    JprLog::instance().log(JLL_NOTICE, "without", "src/a.cpp", 9);
    const std::vector<std::string> ls = lines(live());
    // The log adds its line end even when the message has one: "with newline\n" takes up a text
    // line and an empty line, "without" the third.
    ASSERT_EQ(ls.size(), 3u);
    EXPECT_TRUE(std::regex_search(ls[0], std::regex(R"(\[278\]with newline$)")));
    EXPECT_EQ(ls[1], "");
    EXPECT_TRUE(std::regex_search(ls[2], std::regex(R"(\[9\]without$)")));
    EXPECT_TRUE(std::regex_search(ls[0], kLinePrefix));
}

TEST_F(LogTest, FatalExceptionCarriesReducedSourceName) {
    JprLog::instance().setLogLevel(JLL_NOTICE);
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {{"a/b/c", "c"}, {"name", "name"}, {"a/b/", "b/"}, {"/abs/file.cpp", "file.cpp"}};
    // The name is what follows the last slash, except that a slash at the very end does not
    // separate: a/b/ gives b/, not an empty name.
    for (const Case& c : cases) {
        try {
            JprLog::instance().log(JLL_FATAL, "f", c.path, 5);
            ADD_FAILURE() << "no throw";
        } catch (const JpcException& e) {
            EXPECT_EQ(e.sourceFile(), c.expected) << c.path;
            EXPECT_EQ(e.line(), 5);
        }
    }
}

TEST_F(LogTest, InvariantReportIsLoggedAndThrown) {
    JprLog::instance().setLogLevel(JLL_NOTICE);
    const int value = 3;
    try {
        // The macro puts the text of its condition into the report, so the expected strings have
        // to follow both this expression and the product version.
        JPR_FA(value == 4, "value is %d", value);
        FAIL() << "no exception";
    } catch (const JpcException& e) {
        EXPECT_STREQ(e.what(), "[v0.60.4] Invariant violated 'fA(value == 4)' : value is 3.\n");
    }
    const std::vector<std::string> ls = lines(live());
    ASSERT_EQ(ls.size(), 2u);  // the report ends in ".\n": an empty line follows
    EXPECT_NE(ls[0].find("[v0.60.4] Invariant violated 'fA(value == 4)' : value is 3."), std::string::npos);
    EXPECT_EQ(ls[1], "");
    EXPECT_NO_THROW(JPR_FA(value == 3, "fine"));
}

TEST_F(LogTest, ExistingBigFileIsContinuedThenRotated) {
    JprLog::instance().setLogLevel(JLL_NOTICE);
    const std::string p = dir + "/big/qubrix.log";
    mkdir((dir + "/big").c_str(), 0755);
    const std::string twoMiB(2 * 1048576, 'x');
    { std::ofstream(p, std::ios::binary) << twoMiB; }
    // A file found on disk is continued at its end, although it is already over the 1 MiB limit.
    // Rotation comes after a write, so the next line still lands in the old file, which is then
    // renamed and leaves an empty live one.
    JprLog::instance().setSend2File(p);
    JprLog::instance().log(JLL_NOTICE, "appended", "f.cpp", 1);

    const std::vector<std::string> names = listDir(dir + "/big");
    ASSERT_EQ(names.size(), 2u) << names.size();
    std::string rotated;
    for (const std::string& n : names)
        if (n != "qubrix.log") rotated = n;
    EXPECT_TRUE(std::regex_match(rotated, std::regex(R"(qubrix_\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}\.log)")))
        << rotated;
    const std::string old = readFile(dir + "/big/" + rotated);
    EXPECT_EQ(old.substr(0, twoMiB.size()), twoMiB);
    EXPECT_NE(old.find("appended\n", twoMiB.size()), std::string::npos);
    EXPECT_EQ(readFile(p), "");
}

TEST_F(LogTest, RotatesOnceTheFileReachesOneMiB) {
    JprLog::instance().setLogLevel(JLL_NOTICE);
    const std::string chunk(1000, 'y');
    int written = 0;
    // A line takes at least 1001 bytes, so 1048 lines are enough to reach 1048576 bytes; the cap
    // of 2000 ends the loop if no rotation comes.
    while (listDir(dir + "/sub").size() < 2 && written < 2000) {
        JprLog::instance().log(JLL_NOTICE, chunk, "f.cpp", 1);
        ++written;
    }
    const std::vector<std::string> names = listDir(dir + "/sub");
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& n : names) {
        struct stat st;
        ASSERT_EQ(stat((dir + "/sub/" + n).c_str(), &st), 0);
        if (n == "qubrix.log") {
            EXPECT_EQ(st.st_size, 0);
        } else {
            EXPECT_GE(st.st_size, 1048576);
            EXPECT_LT(st.st_size, 1048576 + 1100);  // right after the line that crossed
        }
    }
}

TEST_F(LogTest, SetSend2FileTwiceMovesPresentFileAside) {
    JprLog::instance().setLogLevel(JLL_NOTICE);
    JprLog::instance().log(JLL_NOTICE, "first", "f.cpp", 1);
    // Naming the path the log already has open moves that file aside, whereas a file merely found
    // on disk is continued.
    JprLog::instance().setSend2File(logPath);
    JprLog::instance().log(JLL_NOTICE, "second", "f.cpp", 1);
    const std::vector<std::string> names = listDir(dir + "/sub");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(live().find("first"), std::string::npos);
    EXPECT_NE(live().find("second"), std::string::npos);
}

// What logrotate does: the live file is moved away; after reopenFile the
// next lines go to a new file of the log's name, none to the moved one, and
// nothing is rotated by the log itself.
TEST_F(LogTest, ReopenAfterTheFileWasMovedAwayStartsANewFile) {
    JprLog::instance().setLogLevel(JLL_NOTICE);
    JprLog::instance().log(JLL_NOTICE, "before the move", "f.cpp", 1);
    const std::string moved = dir + "/sub/qubrix.log.1";
    // A rename leaves an open file open: without reopenFile the next line would go on into
    // qubrix.log.1.
    ASSERT_EQ(::rename(logPath.c_str(), moved.c_str()), 0);
    JprLog::instance().reopenFile();
    JprLog::instance().log(JLL_NOTICE, "after the move", "f.cpp", 2);
    EXPECT_EQ(listDir(dir + "/sub"), (std::vector<std::string>{"qubrix.log", "qubrix.log.1"}));
    EXPECT_NE(readFile(moved).find("before the move"), std::string::npos);
    EXPECT_EQ(readFile(moved).find("after the move"), std::string::npos);
    EXPECT_NE(live().find("after the move"), std::string::npos);
    EXPECT_EQ(live().find("before the move"), std::string::npos);
    // Reopened in place (no move): the file is continued, not replaced.
    JprLog::instance().reopenFile();
    JprLog::instance().log(JLL_NOTICE, "third", "f.cpp", 3);
    EXPECT_NE(live().find("after the move"), std::string::npos);
    EXPECT_NE(live().find("third"), std::string::npos);
}

TEST(JournalFormat, PriorityOfEachLevel) {
    struct Case {
        int level;
        int priority;
    } cases[] = {{JLL_ERROR, 3}, {JLL_FATAL, 2}, {JLL_WARNING, 4}, {JLL_NOTICE, 5}, {JLL_INFO, 6}, {JLL_DEBUG, 7},
                 {250, 5},       {450, 7}};
    // As in syslog, a lower number is more urgent: FATAL gets 2 and ERROR 3, though the log's
    // threshold ranks them the other way round. In the last two rows 250 maps like JLL_NOTICE and
    // 450 like JLL_DEBUG.
    for (const Case& c : cases) EXPECT_EQ(jpr_journal_priority(c.level), c.priority) << c.level;
}

// Standard error in the journal's form: a priority before every line of a
// text, no time stamp; the file (when there is one) keeps the log's own form.
TEST_F(LogTest, JournalFormOnStandardErrorPrefixesEveryLine) {
    JprLog::instance().setLogLevel(JLL_DEBUG);
    JprLog::instance().setSend2StdErr(true);
    JprLog::instance().setStdErrFormat(JprStdErrFormat::kJournal);
    ::testing::internal::CaptureStderr();
    JprLog::instance().log(JLL_WARNING, "two\nlines\n", "f.cpp", 1);
    JprLog::instance().log(JLL_DEBUG, "detail", "f.cpp", 2);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // TearDown restores the level alone, so these two settings go back here, before later tests
    // use the same log object.
    JprLog::instance().setSend2StdErr(false);
    JprLog::instance().setStdErrFormat(JprStdErrFormat::kPlain);
    // The line end that closes the message gives no further <4> line here, whereas the file shows
    // it as an empty line.
    EXPECT_EQ(err, "<4>two\n<4>lines\n<7>detail\n");
    const std::vector<std::string> l = lines(live());
    ASSERT_EQ(l.size(), 4u);  // "two", "lines", the text's own line end, "detail"
    EXPECT_TRUE(std::regex_search(l[0], kLinePrefix)) << l[0];
    EXPECT_TRUE(std::regex_search(l[3], kLinePrefix)) << l[3];
}

// Two rotations within one second must not overwrite the earlier rotated file.
TEST(RotatingLogStream, RotationsInOneSecondKeepEveryFile) {
    const std::string d = JprTestDir::fresh("rot");
    {
        JprRotatingLogStream s(d + "/r.log", 100, std::ios::out | std::ios::ate | std::ios::app);
        for (int i = 0; i < 5; ++i) {
            // Each line is 101 bytes with its line end and passes the limit of 100, so each round
            // rotates and leaves an empty live file.
            s << std::string(100, static_cast<char>('a' + i)) << '\n';
            s.flush();
        }
    }
    const std::vector<std::string> names = listDir(d);
    EXPECT_EQ(names.size(), 6u);  // five full files and the live one
    std::string all;
    for (const std::string& n : names) all += readFile(d + "/" + n);
    for (int i = 0; i < 5; ++i) EXPECT_NE(all.find(std::string(100, static_cast<char>('a' + i))), std::string::npos);
}

// Gives a target in a directory that does not exist, so that the rename at rotation fails while
// the log file itself stays writable.
class UnrenamableStream : public JprRotatingLogStream {
public:
    using JprRotatingLogStream::JprRotatingLogStream;
    std::string rotatedName(const std::string&) override { return "/nonexistent-dir-qbx/x.log"; }
};

TEST(RotatingLogStream, FailedRenameIsReportedOnceAndLoggingGoesOn) {
    const std::string d = JprTestDir::fresh("rot");
    testing::internal::CaptureStderr();
    {
        UnrenamableStream s(d + "/r.log", 100, std::ios::out | std::ios::ate | std::ios::app);
        // 121 bytes pass the limit of 100. The rename fails and the file stays too big, so the
        // second flush meets the same condition; the count below still demands a single line on
        // standard error.
        s << std::string(120, 'a') << '\n';
        s.flush();
        s << "after\n";
        s.flush();
        EXPECT_TRUE(s.good());
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("cannot rotate log file"), std::string::npos);
    EXPECT_NE(readFile(d + "/r.log").find("after\n"), std::string::npos);
}

TEST(RotatingLogStream, RemovedDirectoryIsRecreatedAtRotation) {
    const std::string d = JprTestDir::fresh("rot");
    testing::internal::CaptureStderr();
    {
        JprRotatingLogStream s(d + "/inner/r.log", 100, std::ios::out | std::ios::ate | std::ios::app);
        s << "x\n";
        s.flush();
        (void)system(("rm -rf '" + d + "/inner'").c_str());
        // The stream still holds the deleted file open, so this text goes there. Passing the limit
        // makes the stream open its path again, for which the directory must be made anew.
        s << std::string(120, 'b') << '\n';
        s.flush();
        // The rotation may leave error bits set, as there is no file to rename; with them set, the
        // next output would be dropped.
        s.clear();
        s << "fresh\n";
        s.flush();
    }
    testing::internal::GetCapturedStderr();
    EXPECT_NE(readFile(d + "/inner/r.log").find("fresh\n"), std::string::npos);
}

// Rotation keeps the newest N rotated files; files that only look alike stay.
TEST(RotatingLogStream, KeepsExactlyTheNewestRotatedFiles) {
    const std::string d = JprTestDir::fresh("keep");
    // Left by an earlier run (older times sort first), and two that are not rotations of r.log.
    for (const char* old : {"r_2001-Jan-01 00:00:00.log", "r_2001-Feb-01 00:00:00-3.log"}) {
        std::ofstream(d + "/" + old) << "old\n";
    }
    for (const char* other : {"r_notatime.log", "rx_2001-Jan-01 00:00:00.log"}) std::ofstream(d + "/" + other) << "x\n";
    JprLogFileOptions options;
    options.keepRotated = 3;
    {
        JprRotatingLogStream s(d + "/r.log", 100, std::ios::out | std::ios::ate | std::ios::app, options);
        // Seven rotations and the two old files make nine candidates, of which keepRotated leaves
        // three.
        for (int i = 0; i < 7; ++i) {
            s << std::string(100, static_cast<char>('a' + i)) << '\n';
            s.flush();
        }
    }
    std::vector<std::string> rotated;
    for (const std::string& n : listDir(d)) {
        std::string order;
        if (jpr_rotated_log_order("r.log", n, order)) rotated.push_back(n);
    }
    ASSERT_EQ(rotated.size(), 3u);
    std::string kept;
    for (const std::string& n : rotated) kept += readFile(d + "/" + n);
    // The last three full files: e, f, g; the old ones went first.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(kept.find(std::string(100, static_cast<char>('a' + i))) != std::string::npos, i >= 4) << i;
    }
    const std::vector<std::string> all = listDir(d);
    for (const char* other : {"r_notatime.log", "rx_2001-Jan-01 00:00:00.log", "r.log"}) {
        EXPECT_NE(std::find(all.begin(), all.end(), other), all.end()) << other;
    }
}

TEST(RotatedLogOrder, NamesOfTheRotationScheme) {
    // The order text has a fixed width, so sorting it as text sorts by age: 14 digits of date and
    // time with the month as a number, then the counter padded to eight. Dec-05 09:07:03-12 gives
    // 20101205090703 and 00000012; no counter gives eight zeros. A name must share the live file's
    // stem and extension, and a counter must consist of digits.
    struct Case {
        const char* live;
        const char* file;
        bool rotated;
        const char* order;
    } cases[] = {
        {"qubrix.log", "qubrix_2010-Mar-05 09:07:03.log", true, "2010030509070300000000"},
        {"qubrix.log", "qubrix_2010-Dec-05 09:07:03-12.log", true, "2010120509070300000012"},
        {"qubrix.log", "qubrix_2010-Mar-05 09:07:03", false, ""},
        {"qubrix.log", "qubrix_2010-Xyz-05 09:07:03.log", false, ""},
        {"qubrix.log", "qubrix_2010-Mar-05 09:07:03-.log", false, ""},
        {"qubrix.log", "qubrix_2010-Mar-05 09:07:03-1a.log", false, ""},
        {"qubrix.log", "qubrix.log", false, ""},
        {"qubrix.log", "other_2010-Mar-05 09:07:03.log", false, ""},
        {"noext", "noext_2010-Mar-05 09:07:03", true, "2010030509070300000000"},
    };
    for (const Case& c : cases) {
        std::string order;
        EXPECT_EQ(jpr_rotated_log_order(c.live, c.file, order), c.rotated) << c.file;
        if (c.rotated) {
            EXPECT_EQ(order, c.order) << c.file;
        }
    }
}

// Returns the permission bits, or 01000 if stat fails: that equals none of the modes expected
// here, so a missing file fails the comparison.
mode_t modeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 01000;
}

// Logs name users and machines: with ownerOnly they are 0600 under a usual
// umask, live and rotated, and an older, looser file is tightened.
TEST(RotatingLogStream, OwnerOnlyFilesWhateverTheUmask) {
    const std::string d = JprTestDir::fresh("mode");
    std::ofstream(d + "/old.log") << "before\n";
    chmod((d + "/old.log").c_str(), 0644);
    // Under 022 a file created the usual way gets 0644, so the 0600 below cannot come from the
    // umask.
    const mode_t savedMask = umask(022);
    JprLogFileOptions options;
    options.ownerOnly = true;
    {
        JprRotatingLogStream fresh(d + "/new.log", 100, std::ios::out | std::ios::ate | std::ios::app, options);
        JprRotatingLogStream old(d + "/old.log", 100, std::ios::out | std::ios::ate | std::ios::app, options);
        // Checked before a rotation, so opening alone must set the mode, also on the file that was
        // there with 0644.
        EXPECT_EQ(modeOf(d + "/new.log"), 0600u);
        EXPECT_EQ(modeOf(d + "/old.log"), 0600u);
        fresh << std::string(120, 'z') << '\n';
        fresh.flush();
    }
    umask(savedMask);
    EXPECT_EQ(readFile(d + "/old.log"), "before\n");  // continued, not truncated
    int rotated = 0;
    for (const std::string& n : listDir(d)) {
        EXPECT_EQ(modeOf(d + "/" + n), 0600u) << n;
        std::string order;
        if (jpr_rotated_log_order("new.log", n, order)) ++rotated;
    }
    EXPECT_EQ(rotated, 1);
}

// The process log's lines about dropped input: a burst per call site and
// source, then one line with the count when the rest is flushed.
TEST_F(LogTest, DropLinesAreLimitedAndCounted) {
    JprLog::instance().setLogLevel(JLL_DEBUG);
    JprDropLimits limits;
    // Each of the two sources gets 3 of its 1000 lines written, numbers 0 to 2, and 997 counted.
    // With one closing line per source that makes 2 * (3 + 1) = 8 lines.
    limits.burst = 3;
    JprLog::instance().setDropLimits(limits);
    for (int i = 0; i < 1000; ++i) {
        JLOG_DROP(JLL_DEBUG, "udp:127.0.0.1:9", "junk %d from %s", i, "udp:127.0.0.1:9");
        JLOG_DROP(JLL_DEBUG, "udp:127.0.0.2:9", "junk %d from %s", i, "udp:127.0.0.2:9");
    }
    // One above the threshold: it is neither written nor reported as suppressed, or there would be
    // more than 8 lines.
    JLOG_DROP(static_cast<JpcLogLevel>(JLL_DEBUG + 1), "hidden", "below the threshold %d", 1);
    JprLog::instance().flushDropReports(true);
    JprLog::instance().setDropLimits(JprDropLimits());
    const std::string text = live();
    const std::vector<std::string> ls = lines(text);
    ASSERT_EQ(ls.size(), 8u) << text;
    EXPECT_NE(text.find("junk 2 from udp:127.0.0.1:9"), std::string::npos);
    EXPECT_EQ(text.find("junk 3 from"), std::string::npos);
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(\[\d+\]\(997 similar lines suppressed: log_test.cpp:\d+ from udp:127.0.0.1:9\))")))
        << text;
    // First and last match differ when there are two summaries, one for each source.
    EXPECT_NE(text.find("(997 similar lines suppressed: log_test.cpp"), text.rfind("(997 similar lines suppressed"));
}

// The source of the input a thread handles, for code deeper down that is
// not told it: the innermost scope, made into text only when asked, and
// nothing outside every scope.
TEST(DropSource, InnermostScopeOfThisThread) {
    EXPECT_EQ(JprDropSource::current(), "");
    int made = 0;
    struct Arg {
        const char* text;
        int* made;
    };
    const auto text = [](const void* what) {
        const Arg* a = static_cast<const Arg*>(what);
        ++*a->made;
        return std::string(a->text);
    };
    // These must outlive the scopes that point to them, because the text is made from them at each
    // call of current(), not in the constructor.
    const Arg outer{"udp:198.51.100.1:9", &made}, inner{"udp:198.51.100.2:9", &made};
    {
        const JprDropSource a(text, &outer);
        EXPECT_EQ(made, 0);
        EXPECT_EQ(JprDropSource::current(), "udp:198.51.100.1:9");
        {
            const JprDropSource b(text, &inner);
            EXPECT_EQ(JprDropSource::current(), "udp:198.51.100.2:9");
            std::string other = "unset";
            // A new thread starts with no scope, even while this one has two.
            std::thread([&] { other = JprDropSource::current(); }).join();
            EXPECT_EQ(other, "");
        }
        EXPECT_EQ(JprDropSource::current(), "udp:198.51.100.1:9");
    }
    EXPECT_EQ(JprDropSource::current(), "");
    // Three calls on this thread fell inside a scope: outer, inner and outer again. The text is
    // made anew each time, not kept.
    EXPECT_EQ(made, 3);
}

TEST(LogTimeText, SimpleFormWithOptionalFraction) {
    // 4512 microseconds are padded to six digits, 004512; with zero the point and the fraction are
    // left out.
    EXPECT_EQ(jpr_log_time_text(1267780023, 4512, true), "2010-Mar-05 09:07:03.004512");
    EXPECT_EQ(jpr_log_time_text(1267780023, 0, true), "2010-Mar-05 09:07:03");
}

}  // namespace
