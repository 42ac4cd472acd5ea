/*
 * Carries out the file steps of record files by handing each to a shared path or durable-file
 * helper and turning the result into JzfFile's own terms.
 */
#include <boost/filesystem/path.hpp>

#include "JprDurableFile.h"
#include "JprText.h"
#include "JpsFsCheck.h"
#include "JpsPaths.h"
#include "JzfFile.h"

namespace jelvan {

bool JzfFile::exists(const std::string& path) { return JpsUtils::fsExists(JpsUtils::str2Path(path)); }

bool JzfFile::prepareDirFor(const std::string& path) {
    const std::string dir = boost::filesystem::path(path).parent_path().string();
    // A bare file name has no parent part, and there is nothing to create.
    if (dir.empty()) return true;
    return JpsUtils::fsIsMkdir(JpsUtils::str2Path(dir));
}

// writeAtomically passes mode on unchanged, so both constants must be the same number.
static_assert(JzfFile::kModeByUmask == kJprModeByUmask, "a record file without a mode takes the umask's");

bool JzfFile::writeAtomically(const std::string& path, const std::string& bytes, int mode, std::string& reason) {
    const JprDurableWrite written = jprWriteDurably(path, bytes, mode, true);
    if (!written) reason = getStrError(written.error);
    return static_cast<bool>(written);
}

JzfFile::OwnedRead JzfFile::readOwnedBy(const std::string& path, std::uint32_t owner, std::string& bytes,
                                        std::string& why) {
    switch (jprReadFileOwnedBy(path, owner, kMaxOwnedRecordBytes, bytes, why)) {
        case JprOwnedRead::kRead: return OwnedRead::kRead;
        case JprOwnedRead::kMissing: return OwnedRead::kMissing;
        case JprOwnedRead::kRefused: return OwnedRead::kRefused;
        // Leaves the switch for the return below, which also covers a value outside the four
        // enumerators.
        case JprOwnedRead::kFailed: break;
    }
    return OwnedRead::kFailed;
}

}  // namespace jelvan
