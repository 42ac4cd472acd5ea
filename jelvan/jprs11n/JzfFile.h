#pragma once
// The file-system steps of record files, kept out of the record template so
// that record headers stay light.
#include <cstddef>
#include <cstdint>
#include <string>

namespace jelvan {

class JzfFile {
public:
    // Creation mode of a record file that asks for none: 0666 less the umask,
    // what a plain open would give.
    static constexpr int kModeByUmask = -1;

    static bool exists(const std::string& path);
    // Makes sure the directory part of path exists as a directory (a path
    // without one lies in the working directory).
    static bool prepareDirFor(const std::string& path);
    // Replaces the file at path by bytes as a whole: writes a temporary file
    // beside it, flushes it to disk, gives it mode (unless kModeByUmask) and
    // renames it over path. A crash or a full disk leaves the old file or the
    // new one, never part of one; a reader sees one or the other. On failure
    // reason says why and path is untouched.
    static bool writeAtomically(const std::string& path, const std::string& bytes, int mode, std::string& reason);

    // What a record file may hold at most when it is read from a place
    // others may write: records are a few hundred bytes.
    static constexpr std::size_t kMaxOwnedRecordBytes = 64 * 1024;
    enum class OwnedRead { kRead, kMissing, kRefused, kFailed };
    // The whole file at path, when it is a regular file of owner of at most
    // kMaxOwnedRecordBytes (no link followed, no FIFO waited on); why says
    // what was wrong otherwise.
    static OwnedRead readOwnedBy(const std::string& path, std::uint32_t owner, std::string& bytes, std::string& why);
};

}  // namespace jelvan
