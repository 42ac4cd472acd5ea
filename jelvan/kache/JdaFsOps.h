#pragma once
// The file-system steps of the datum cache (platform/JdaFsOps_linux.cpp).
// Every one reports failure with a reason instead of throwing.
#include <string>

namespace jelvan {

// Makes dir (and missing parents) and leaves it a directory of ours with
// mode 0700. Refused (false, reason) when dir is a link or not a directory,
// or belongs to another user.
bool jdaPreparePrivateDir(const std::string& dir, std::string& reason);
// Whether anything is at path (a link is not followed).
bool jdaPathExists(const std::string& path);
// Replaces the file at path as a whole (written beside it, then renamed over
// it; never through a link), mode 0600.
bool jdaWriteFile(const std::string& path, const std::string& bytes, std::string& reason);
// Removes path when it is a regular file: 0 removed, 1 nothing there, -1
// refused (not a regular file) or failed; reason says why.
int jdaRemoveRegularFile(const std::string& path, std::string& reason);

}  // namespace jelvan
