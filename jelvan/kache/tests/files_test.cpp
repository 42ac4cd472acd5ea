// Cache files byte by byte: names (and keys that must not make a path),
// contents, rewriting, links and directories at a file's path, failed
// writes, the private directory and where it lies by default.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "JdaDtmFile.h"
#include "JdaFsOps.h"
#include "JdaUtils.h"
#include "JdbTestEnv.h"
#include "JdcUtils.h"
#include "JprLogCapture.h"
#include "JprTestDir.h"

using namespace jelvan;
using namespace dhtcmdtest;
using jelvan::testsupport::JprLogCapture;
using jelvan::testsupport::JprTestDir;
using jelvan::testsupport::readFile;

namespace {

// In microseconds; as 16 hexadecimal digits it is 00047c0f0d84c000, the time part of the names
// expected below.
constexpr std::int64_t kT = 1262304000000000;  // 2010-01-01 00:00 UTC

// The creation time is fixed, so the same key, nonce and value give the same file name in each
// call.
JdaDtmFile::DatumPtr datumOf(const std::string& key, std::int32_t nonce, std::int32_t ttl = 0,
                             const std::string& value = "v") {
    return JtvVal_DHT_DATUM::create(*ids().alice, key, value, "", nonce, static_cast<std::uint32_t>(ttl), kT);
}
JdaDtmFile::CreatorPtr creatorOf(const JipMyHostID& id) { return JtvVal_HOST_ID::create(id); }

// Uses lstat to see a link itself, and keeps the bits above 0777 so that a stray special bit would
// fail the comparison. The result is -1 when nothing is at the path.
int fileMode(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

}  // namespace

TEST(KacheNames, SummaryStringOfAPutAndOfItsRemoval) {
    const auto put = datumOf("mykey", 3);
    // The hash is taken from the datum at run time, so the test fixes its place and width in the
    // name but not its value.
    char hash[16];
    std::snprintf(hash, sizeof(hash), "%08x", put->calcHash4PNVK());
    const std::string hit = to_string(*ids().alice->refHITPtr());
    EXPECT_EQ(*JdkUtils::getDtmSummaryStrPtr(*put), hit + "_" + hash + "_@00047c0f0d84c000__mykey");
    EXPECT_EQ(JdaDtmFile::getDtmFilePath(*put, "/d"), "/d/" + hit + "_" + hash + "_@00047c0f0d84c000__mykey");

    // The removal's value is a token made from the put's nonce, value and key. Its creation time
    // is one microsecond later, so the time part ends in 1 and the two names differ there as well
    // as in the suffix.
    const auto token = JdbUtils::createRemLicStr(*ids().alice, 3, "v", "mykey");
    const auto removal = JtvVal_DHT_DATUM::create(*ids().alice, "mykey", *token, "", -1, 60, kT + 1);
    std::snprintf(hash, sizeof(hash), "%08x", removal->calcHash4PNVK());
    EXPECT_EQ(removal->calcHash4PNVK(), put->calcHash4PNVK());  // a put and its removal share the hash
    EXPECT_EQ(*JdkUtils::getDtmSummaryStrPtr(*removal), hit + "_" + hash + "_@00047c0f0d84c001__mykey__RD");
    // Other negative nonces are not removals in a name.
    EXPECT_EQ(JdkUtils::getDtmSummaryStrPtr(*datumOf("k", -2))->find("__RD"), std::string::npos);
}

TEST(KacheNames, KeysNeverMakeAPath) {
    // One byte more than the longest key that is kept as it is; the last table row holds the
    // 160-byte case.
    const std::string longSafe(161, 'k');
    struct Case {
        const char* name;
        std::string key;
        std::string part;
    } cases[] = {
        {"ordinary key", "mykey", "mykey"},
        {"topic key", "%TP$news@example.com", "%TP$news@example.com"},
        {"dots alone", "..", ".."},
        {"empty", "", ""},
        {"slash", "a/b", "#612f62"},
        {"climbing", "../../etc/passwd", "#2e2e2f2e2e2f6574632f706173737764"},
        {"control byte", std::string("a\nb", 3), "#610a62"},
        {"space", "a b", "#612062"},
        {"160 safe bytes", std::string(160, 'k'), std::string(160, 'k')},
    };
    // The trace adds the row's name to a failure, which otherwise would show just the two strings.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JdaUtils::keyNamePart(c.key), c.part);
    }
    // Too long even as hexadecimal: the digest.
    const std::string digestPart = JdaUtils::keyNamePart(longSafe);
    EXPECT_EQ(digestPart.substr(0, 2), "#h");
    // Two characters of prefix and 40 hexadecimal digits for the 20 bytes of a SHA-1.
    EXPECT_EQ(digestPart.size(), 42u);
    // The two sides of the limit for hexadecimal: 80 slashes would need 161 characters and become
    // a digest, while 79 need 159 and stay readable.
    EXPECT_EQ(JdaUtils::keyNamePart(std::string(80, '/')).substr(0, 2), "#h");
    EXPECT_EQ(JdaUtils::keyNamePart(std::string(79, '/')).size(), 159u);
    // Whatever the key, the name is one component that the file system takes.
    for (const std::string& key : {std::string(512, '/'), std::string("../") + std::string(300, 'x'), longSafe}) {
        // The nonce -1 adds the "__RD" suffix and so gives the longer form of the name.
        const auto name = JdkUtils::getDtmSummaryStrPtr(*datumOf(key, -1));
        ASSERT_TRUE(name);
        EXPECT_EQ(name->find('/'), std::string::npos);
        // These keys become digests, so the names have 32+29+42+4 = 107 characters. With a key
        // part of the full 160 the sum would be 225, still below the limit.
        EXPECT_LE(name->size(), 255u);
    }
}

// Pins the layout on disk: the datum's TLV, the creator's TLV, then three bytes of which the last
// is the removed flag.
TEST(KacheFiles, ContentIsTheSiloAndThreeMetaBytes) {
    const std::string dir = JprTestDir::fresh("files");
    const auto d = datumOf("mykey", 3);
    const auto h = creatorOf(*ids().alice);
    auto f = JdaDtmFile::create(d, h, false, false, dir);
    ASSERT_TRUE(f);
    // Status 1 is that of a file just written; the second object further down gets 2 because it
    // finds the file there.
    EXPECT_EQ(f->getMergeStatus(), 1);
    const std::string silo = JdcUtils::tlvBytes(*d) + JdcUtils::tlvBytes(*h);
    // The length is given because the literal contains a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(readFile(f->getPath()), silo + std::string("\xD3\x01\x00", 3));
    EXPECT_EQ(fileMode(f->getPath()), 0600);
    EXPECT_EQ(silo.size() % 8, 0u);

    // Setting the flag rewrites the file with its last byte 0x01.
    f->setPPDwRD(true);
    // Setting the flag changes the object alone; the export brings it to disk.
    EXPECT_EQ(f->export_2Disk(), 0);
    EXPECT_EQ(readFile(f->getPath()), silo + std::string("\xD3\x01\x01", 3));

    // A second object for the same datum leaves the existing file as it is.
    auto again = JdaDtmFile::create(d, h, false, true, dir);
    EXPECT_EQ(again->getMergeStatus(), 2);
    // The second object was created with its own flag unset, so a last byte still at 0x01 shows
    // that creating it did not overwrite the file.
    EXPECT_EQ(readFile(f->getPath()).back(), '\x01');

    std::ostringstream os;
    f->toStream(os);
    EXPECT_EQ(os.str(), "\tMergeStatus=1, isPPDwRD=1, Filename=" + f->getPath());
}

// Reads the three bytes back through the registered archive type, without a file, and expects the
// flag to come out set.
TEST(KacheFiles, MetaRecordThroughTheArchiveRegistry) {
    auto info = JdaDtmFile::sref_ArchInfo4DFM_Ptr();
    ASSERT_TRUE(info);
    EXPECT_NE(JdaDtmFile::sref_ArchInfo4DFM_Ptr(), info);  // a new pair per call
    std::stringbuf buf(std::string("\xD3\x01\x01", 3), std::ios::in | std::ios::binary);
    JzaInArchBin<std::uint8_t> ar(info, &buf);
    JdaDtmFile::JdaDFMeta meta;
    gfSerialize(ar, meta, 0);
    EXPECT_TRUE(meta.isPPDwRD);
}

TEST(KacheFiles, LinksAndDirectoriesAtAFilePathAreNeitherFollowedNorRemoved) {
    JprLogCapture log;
    const std::string dir = JprTestDir::fresh("links");
    // The target lies in another directory, so following the link would show as a change outside
    // the cache.
    const std::string outside = JprTestDir::fresh("outside") + "/victim";
    { std::ofstream(outside) << "keep me"; }
    const auto d = datumOf("linked", 1);
    const std::string path = JdaDtmFile::getDtmFilePath(*d, dir);
    ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);

    // Something already at the path: the new object does not write.
    auto f = JdaDtmFile::create(d, creatorOf(*ids().alice), false, false, dir);
    EXPECT_EQ(readFile(outside), "keep me");
    // Deleting refuses the link and leaves its target.
    EXPECT_EQ(f->removeFromDisk(), -1);
    // The log must name the reason, since the -1 alone would fit other failures too.
    EXPECT_TRUE(log.contains("not a regular file"));
    EXPECT_TRUE(jdaPathExists(path));
    EXPECT_EQ(readFile(outside), "keep me");
    // A rewrite replaces the link by a file of ours; the target is untouched.
    EXPECT_EQ(f->export_2Disk(), 0);
    // Writing through the link would have changed this file. The mode check after it shows that
    // the path now holds a private file of its own, which can then be deleted.
    EXPECT_EQ(readFile(outside), "keep me");
    EXPECT_EQ(fileMode(path), 0600);
    EXPECT_EQ(f->removeFromDisk(), 0);
    EXPECT_FALSE(jdaPathExists(path));

    // A directory at the path is not removed.
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(f->removeFromDisk(), -1);
    struct stat st;
    // The return value alone is not enough: the directory must still be there after the refused
    // removal.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(KacheFiles, FailedWriteIsReportedAndLogged) {
    JprLogCapture log;
    // The last component is never made, so writing a file in it must fail.
    const std::string dir = JprTestDir::fresh("gone") + "/missing";
    auto f = JdaDtmFile::create(datumOf("k", 1), creatorOf(*ids().alice), false, false, dir);
    // A failed write still yields an object. The failure shows in the log, and a later export
    // reports it as -1.
    ASSERT_TRUE(f);
    EXPECT_TRUE(log.contains("cannot write DtmFile Kache " + dir));
    EXPECT_EQ(f->export_2Disk(), -1);
}

TEST(KacheDir, PrivateDirectoryIsMadeOrTightenedAndLinksRefused) {
    const std::string base = JprTestDir::fresh("dirs");
    std::string reason;
    // Neither "a" nor "b" exists yet, so the call has to make the parents too, and they must come
    // out as private as the directory itself.
    const std::string nested = base + "/a/b/jdbkache";
    ASSERT_TRUE(jdaPreparePrivateDir(nested, reason)) << reason;
    EXPECT_EQ(fileMode(nested), 0700);
    EXPECT_EQ(fileMode(base + "/a"), 0700);

    const std::string open = base + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    // mkdir's mode is cut by the umask, so chmod is needed to be sure the directory starts wide
    // open.
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_TRUE(jdaPreparePrivateDir(open, reason)) << reason;
    EXPECT_EQ(fileMode(open), 0700);

    const std::string link = base + "/link";
    // The target has just been accepted as a directory, so the refusal can come only from the
    // link.
    ASSERT_EQ(::symlink(open.c_str(), link.c_str()), 0);
    EXPECT_FALSE(jdaPreparePrivateDir(link, reason));
    EXPECT_NE(reason.find("symbolic link"), std::string::npos);

    const std::string file = base + "/file";
    { std::ofstream(file) << "x"; }
    EXPECT_FALSE(jdaPreparePrivateDir(file, reason));
    EXPECT_FALSE(jdaPreparePrivateDir("relative/dir", reason));
}

TEST(KacheDir, SharedDefaultMovesIntoTheUsersDirectory) {
    // Tests the rule by itself, with no configuration read. The shared default and an empty
    // setting both move to the user's directory; another path is kept unchanged.
    EXPECT_EQ(JdaUtils::chooseBaseDir("/tmp/jdbkache", "/home/u/.qubrix"), "/home/u/.qubrix/jdbkache");
    EXPECT_EQ(JdaUtils::chooseBaseDir("", "/home/u/.qubrix"), "/home/u/.qubrix/jdbkache");
    EXPECT_EQ(JdaUtils::chooseBaseDir("/net/dir/jdbkache", "/home/u/.qubrix"), "/net/dir/jdbkache");
}
