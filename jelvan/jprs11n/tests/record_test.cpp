// Record files: save and load of a record class, atomic replacement, and
// loads that meet missing, foreign or corrupt files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "JprTestDir.h"
#include "JzfBaseImpl.h"
#include "s11n_test_util.h"

using namespace jelvan;
using namespace s11ntest;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::readFile;

namespace {

// A record of the usual shape: a number and a text.
class TRecord : public JzfBaseImpl<TRecord> {
public:
    TRecord() = default;
    TRecord(std::uint16_t n, std::string text) : mN(n), mText(std::move(text)) {}
    static const std::uint8_t& staticTypeID() {
        static const std::uint8_t id = 0xD0;
        return id;
    }
    static const std::string& srefClassName() {
        static const std::string n("TRecord Class");
        return n;
    }
    virtual const std::uint8_t& dynamicTypeID() const { return staticTypeID(); }
    template <class A>
    void serialize(A& ar, const unsigned int) {
        // One method serves both saving and loading, so the order here is the file layout.
        // Changing the order or the type of a field makes existing files unreadable: the number
        // has header 05, the string 20, and a load checks them.
        ar & mN & mText;
    }
    std::uint16_t mN = 0;
    std::string mText;
};

// Another record class, for files of the wrong kind.
class TOtherRecord : public JzfBaseImpl<TOtherRecord> {
public:
    static const std::uint8_t& staticTypeID() {
        static const std::uint8_t id = 0xD1;
        return id;
    }
    static const std::string& srefClassName() {
        static const std::string n("TOtherRecord Class");
        return n;
    }
    virtual const std::uint8_t& dynamicTypeID() const { return staticTypeID(); }
    template <class A>
    void serialize(A& ar, const unsigned int) {
        ar & mFlag;
    }
    bool mFlag = false;
};

// Binary mode keeps the bytes as given. The stream is a temporary, so it is flushed and closed
// before the function returns and a load can follow at once.
void writeRaw(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives the names without the two dot entries, in the order the system delivers them, so callers
// compare a single name or the count. A directory that cannot be opened gives an empty list as
// well.
std::vector<std::string> dirEntries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

class RecordFile : public ::testing::Test {
protected:
    void SetUp() override { dir = JprTestDir::fresh("rec"); }
    std::string dir;
    JprLogCapture log;
};

TEST_F(RecordFile, SavesOneArchiveAndLoadsItBack) {
    const std::string path = dir + "/r";
    ASSERT_EQ(TRecord::save_toFile(TRecord(0x1234, "hi"), path), 0);
    // D0 is the class, 05 announces the number 12 34 with its high byte first, 20 the string with
    // its length 00 02. The file has no extra header, checksum or end mark.
    EXPECT_EQ(hex(readFile(path)), "D0 05 12 34 20 00 02 68 69");
    auto back = TRecord::load_fromFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->mN, 0x1234);
    EXPECT_EQ(back->mText, "hi");
    // Only the record file is left in the directory: no temporary.
    EXPECT_EQ(dirEntries(dir), std::vector<std::string>{"r"});
}

TEST_F(RecordFile, TrailingBytesAreIgnored) {
    const std::string path = dir + "/r";
    // The record ends after the string length 00 00, at the seventh byte; the three FF bytes lie
    // beyond it.
    writeRaw(path, unhex("D0 05 00 07 20 00 00 FF FF FF"));
    auto back = TRecord::load_fromFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->mN, 7);
}

TEST_F(RecordFile, MissingFileIsANotice) {
    EXPECT_FALSE(TRecord::load_fromFile(dir + "/none"));
    EXPECT_TRUE(log.contains("file not found: " + dir + "/none"));
}

TEST_F(RecordFile, CorruptFilesGiveNothingAndNeverThrow) {
    // The wrong field kind puts header 09 where 05 must stand, hence 9/5, found before expected.
    // The truncated string claims 9 characters and has 1 left. The oversized one claims FF FF,
    // 65535, and is refused for the size itself, not for the missing characters.
    struct Case {
        const char* name;
        std::string bytes;
        std::string report;
    } cases[] = {
        {"empty", "", "insufficient input size for class header: 0.\n"},
        {"another record class", unhex("D1 01 01"), "typeinfo not found"},
        {"header only", unhex("D0"), "insufficient istream buf size 0:."},
        {"wrong field kind", unhex("D0 09 00 00 00 01"), "wrong stream type: 9/5."},
        {"truncated string", unhex("D0 05 00 01 20 00 09 61"), "insufficient istream buf size 1:."},
        {"oversized string", unhex("D0 05 00 01 20 FF FF"), "illegal string size: 65535"},
    };
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name;
        writeRaw(path, c.bytes);
        std::shared_ptr<TRecord> back;
        EXPECT_NO_THROW(back = TRecord::load_fromFile(path)) << c.name;
        EXPECT_FALSE(back) << c.name;
        // The log gathers messages over all cases. The path holds the case's name, so this check
        // cannot be met by the message of an earlier case.
        EXPECT_TRUE(log.contains("cannot load from file " + path + ": ")) << c.name;
        EXPECT_TRUE(log.contains(c.report)) << c.name;
        EXPECT_EQ(readFile(path), c.bytes) << "a failed load leaves the file alone: " << c.name;
    }
}

TEST_F(RecordFile, FileOfAnotherRecordClassIsRefused) {
    const std::string path = dir + "/other";
    TOtherRecord other;
    ASSERT_EQ(TOtherRecord::save_toFile(other, path), 0);
    EXPECT_FALSE(TRecord::load_fromFile(path));
    // The right class reads the same file, so the refusal above comes from the id D1 and not from
    // a damaged file.
    EXPECT_TRUE(TOtherRecord::load_fromFile(path));
}

TEST_F(RecordFile, SaveMakesMissingDirectories) {
    const std::string path = dir + "/a/b/c/r";
    EXPECT_EQ(TRecord::save_toFile(TRecord(1, "x"), path), 0);
    EXPECT_TRUE(TRecord::load_fromFile(path));
}

TEST_F(RecordFile, SaveFailures) {
    writeRaw(dir + "/file", "x");
    EXPECT_EQ(TRecord::save_toFile(TRecord(1, "x"), dir + "/file/r"), -1);
    EXPECT_TRUE(log.contains("unable to create/access directory for file '" + dir + "/file/r'"));

    // The path is a directory: the rename over it fails.
    ASSERT_EQ(::mkdir((dir + "/adir").c_str(), 0755), 0);
    EXPECT_EQ(TRecord::save_toFile(TRecord(1, "x"), dir + "/adir"), -1);
    EXPECT_TRUE(log.contains("cannot save to file " + dir + "/adir: "));
    EXPECT_EQ(dirEntries(dir + "/adir").size(), 0u);
    EXPECT_EQ(dirEntries(dir).size(), 2u);  // no temporary left beside them
}

TEST_F(RecordFile, ASaveFailureSaysWhy) {
    ASSERT_EQ(::mkdir((dir + "/adir").c_str(), 0755), 0);
    writeRaw(dir + "/file", "x");
    struct Case {
        std::string path;
        std::string why;
    } cases[] = {
        {dir + "/adir", "Is a directory"},
        {dir + "/file/r", "its directory cannot be made or used"},
    };
    for (const Case& c : cases) {
        std::string why;
        // The mode is spelled out just to reach the fourth argument, which receives the reason.
        // The first case gives the system's own text for the failed rename, the second a text that
        // names the directory as the cause.
        EXPECT_EQ(TRecord::save_toFile(TRecord(1, "x"), c.path, JzfFile::kModeByUmask, &why), -1) << c.path;
        EXPECT_EQ(why, c.why) << c.path;
    }
}

// A record at a name that others may write is taken only from a regular
// file of the expected owner; anything else is logged and gives nothing.
TEST_F(RecordFile, AnOwnedLoadTakesOnlyARegularFileOfItsOwner) {
    // New files belong to the effective user, so this uid matches and me + 1 does not. A mismatch
    // can thus be tested without changing a file's owner, which needs privileges.
    const std::uint32_t me = ::geteuid();
    const std::string path = dir + "/r";
    ASSERT_EQ(TRecord::save_toFile(TRecord(7, "mine"), path), 0);
    // The link points at a good file of the right owner, so what is refused is the link itself.
    ASSERT_EQ(::symlink(path.c_str(), (dir + "/link").c_str()), 0);
    writeRaw(dir + "/corrupt", unhex("D0 05 00"));
    struct Case {
        std::string path;
        std::uint32_t owner;
        bool loads;
        std::string logged;
    } cases[] = {
        {path, me, true, ""},
        {path, me + 1, false, "file " + path + " not read: owned by uid "},
        {dir + "/link", me, false, "file " + dir + "/link not read: a symbolic link"},
        {dir + "/none", me, false, "file not found: " + dir + "/none"},
        {dir + "/corrupt", me, false, "cannot load from file " + dir + "/corrupt: "},
    };
    for (const Case& c : cases) {
        std::shared_ptr<TRecord> back;
        EXPECT_NO_THROW(back = TRecord::load_fromFileOwnedBy(c.path, c.owner)) << c.path;
        EXPECT_EQ(static_cast<bool>(back), c.loads) << c.path;
        if (back) {
            EXPECT_EQ(back->mText, "mine");
        }
        if (!c.logged.empty()) {
            EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        }
    }
}

TEST_F(RecordFile, UnserialisableRecordLeavesTheOldFile) {
    const std::string path = dir + "/r";
    ASSERT_EQ(TRecord::save_toFile(TRecord(5, "old"), path), 0);
    const std::string before = readFile(path);
    // A two-byte length could hold 65531, since it reaches 65535, but the writer refuses it all
    // the same. The failure comes while the record is turned into bytes, and the old file must
    // still be whole at that point.
    EXPECT_EQ(TRecord::save_toFile(TRecord(6, std::string(65531, 'z')), path), -1);
    EXPECT_TRUE(log.contains("cannot save to file " + path + ": "));
    EXPECT_TRUE(log.contains("std::string too long: 65531."));
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(dirEntries(dir), std::vector<std::string>{"r"});
}

TEST_F(RecordFile, SaveReplacesTheFileInsteadOfRewritingIt) {
    const std::string path = dir + "/r";
    ASSERT_EQ(TRecord::save_toFile(TRecord(1, "first"), path), 0);
    // A reader that opened the old file keeps reading all of the old file.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(TRecord::save_toFile(TRecord(2, "second, longer"), path), 0);
    // Room for either record: the first takes 12 bytes, the second 21. Had the save rewritten the
    // file in place, the longer text would appear here.
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    // read gives -1 on failure. Cast to size_t that would be a huge length, so it is turned into 0
    // and the comparison simply fails.
    EXPECT_EQ(hex(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0)),
              "D0 05 00 01 20 00 05 66 69 72 73 74");
    EXPECT_EQ(TRecord::load_fromFile(path)->mText, "second, longer");
}

TEST_F(RecordFile, ModeIsGivenOrFollowsTheUmask) {
    // The umask belongs to the whole process, so it is put back before the first ASSERT, which
    // could leave the test early.
    const mode_t saved = ::umask(027);
    const std::string a = dir + "/a", b = dir + "/b";
    EXPECT_EQ(TRecord::save_toFile(TRecord(), a), 0);
    EXPECT_EQ(TRecord::save_toFile(TRecord(), b, 0604), 0);
    ::umask(saved);
    struct stat st {};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    // 0666 without the bits of 027 is 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat(b.c_str(), &st), 0);
    // The given mode is applied exactly; cut by the umask it would be 0600.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
}

TEST_F(RecordFile, RelativePathLiesInTheWorkingDirectory) {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    // The results are kept and checked after the change back. The working directory is shared by
    // the whole process, and an ASSERT failing here would leave later tests in the wrong place.
    const int saved = TRecord::save_toFile(TRecord(3, "rel"), "relative-record");
    auto back = TRecord::load_fromFile("relative-record");
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(saved, 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->mText, "rel");
}

TEST(RecordPair, HoldsTheRecordClassOnly) {
    auto info = TRecord::sref_ArchInfo_Ptr();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->refReaderTypeInfo().size(), 1u);
    EXPECT_EQ(info->refWriterTypeInfo().size(), 1u);
    EXPECT_EQ(info->refReaderTypeInfo().lookup_HTI_byName("TRecord Class")->refTypeId(), 0xD0);
    // The first pair is still held by info, so it cannot have been freed and its address reused
    // for the new one.
    EXPECT_NE(TRecord::sref_ArchInfo_Ptr(), info);  // a new pair each time
}

}  // namespace
