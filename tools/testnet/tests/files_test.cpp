// Reading the files of /proc while their processes come and go: a read that
// fails part-way gives what was read, never an exception out of a teardown.
#include <gtest/gtest.h>
#include <unistd.h>

#include "JprTestDir.h"
#include "QtnOs.h"

using jelvan::testsupport::JprTestDir;
using namespace qtn;

TEST(QtnFiles, AReadThatFailsEndsTheTextInsteadOfThrowing) {
    const std::string dir = JprTestDir::fresh("files");
    ASSERT_TRUE(writeTextFile(dir + "/a.txt", "alpha\n", 0644));
    // A directory opens for reading and then fails its read (EISDIR), as a
    // /proc file does (ESRCH) when its process is reaped in between.
    std::string text = "unset";
    EXPECT_NO_THROW(text = readTextFile(dir));
    EXPECT_EQ(text, "");
    EXPECT_EQ(readTextFile(dir + "/a.txt"), "alpha\n");
    EXPECT_EQ(readTextFile(dir + "/missing"), "");
    // Our own command line, read while other processes end around us.
    EXPECT_NO_THROW(processesMentioning("no process mentions this text 8d1f"));
    EXPECT_TRUE(processesMentioning("no process mentions this text 8d1f").empty());
}
