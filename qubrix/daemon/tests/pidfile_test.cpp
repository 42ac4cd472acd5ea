/*
 * Exercises the pid file on a real file system: taking it, refusing it to a second process, and
 * removing it on release. QbxPidFile is used through static calls, so a test that acquires must
 * release before it ends, or the next one in the same process would start with the file held.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "JprTestDir.h"
#include "QbxPidFile.h"

using namespace qubrix;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::readFile;

TEST(PidFile, HeldForLifeRefusedToASecondProcessAndRemovedOnlyByItsHolder) {
    const std::string path = JprTestDir::fresh() + "/qubrix.pid";
    ASSERT_EQ(QbxPidFile::acquire(path), QbxPidFile::OK);
    EXPECT_EQ(readFile(path), std::to_string(getpid()) + "\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0022, 0u);  // never writable by others

    // Another process finds the file locked, refuses, and leaves it alone.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child starts with a copy of the parent's memory and must still be refused. It reports
    // through its exit status, as a failed expectation there would not reach the parent, and _exit
    // keeps it from running the parent's exit handlers.
    if (child == 0) {
        const QbxPidFile::Result r = QbxPidFile::acquire(path);
        _exit(r == QbxPidFile::LOCKED_BY_OTHER ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readFile(path), std::to_string(getpid()) + "\n");

    QbxPidFile::release();
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_FALSE(QbxPidFile::held());
}

TEST(PidFile, AStaleLongerFileIsTruncated) {
    const std::string path = JprTestDir::fresh() + "/qubrix.pid";
    {
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Longer than any pid line, so writing over it without truncating would leave old text
        // behind.
        fputs("1234567890123\nold junk\n", f);
        fclose(f);
    }
    ASSERT_EQ(QbxPidFile::acquire(path), QbxPidFile::OK);
    EXPECT_EQ(readFile(path), std::to_string(getpid()) + "\n");
    QbxPidFile::release();
}

TEST(PidFile, UnopenablePathIsReported) {
    EXPECT_EQ(QbxPidFile::acquire("/nonexistent-dir-qbx/qubrix.pid"), QbxPidFile::OPEN_FAILED);
    EXPECT_FALSE(QbxPidFile::held());
}
