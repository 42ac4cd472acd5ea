#pragma once
// Test support: one scratch directory per test program, removed when the
// program's tests end, and a fresh subdirectory per test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace jelvan {
namespace testsupport {

// Directory work in the test's own process: a `mkdir -p` or `rm -rf` through
// the shell is two process starts, dear on a virtual machine whose page-table
// changes trap to the host, and the suite made thousands of them.
inline bool makeDirs(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return !ec && std::filesystem::is_directory(dir, ec);
}
inline bool removeTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return !ec;
}
// An empty directory at dir, whatever was there before.
inline bool freshDirAt(const std::string& dir) { return removeTree(dir) && makeDirs(dir); }

class JprTestDir {
public:
    // The program's scratch directory; made on first use.
    static const std::string& base() {
        static const std::string dir = [] {
            char tmpl[] = "/tmp/qbx-test-XXXXXX";
            const char* made = ::mkdtemp(tmpl);
            return std::string(made ? made : "/tmp");
        }();
        return dir;
    }
    // A new, empty directory below base() whose name starts with stem.
    static std::string fresh(const std::string& stem = "t") {
        static int counter = 0;
        const std::string dir = base() + "/" + stem + std::to_string(++counter);
        if (!makeDirs(dir)) ADD_FAILURE() << "cannot make " << dir;
        return dir;
    }

private:
    class Cleanup : public ::testing::Environment {
    public:
        void TearDown() override {
            if (base() == "/tmp") return;
            // QBX_KEEP_TEST_DIRS keeps the scratch files (logs) of a run for a post-mortem.
            if (std::getenv("QBX_KEEP_TEST_DIRS") != nullptr) {
                std::fprintf(stderr, "test files kept in %s\n", base().c_str());
                return;
            }
            (void)removeTree(base());
        }
    };
    static inline ::testing::Environment* const sCleanup = ::testing::AddGlobalTestEnvironment(new Cleanup);
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

}  // namespace testsupport
}  // namespace jelvan
