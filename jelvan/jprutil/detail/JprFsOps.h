#pragma once
// The few file-system calls of the log, kept in the module's platform unit.
#include <string>
#include <vector>

namespace jelvan {

// Creates dir and every missing parent (mode 0755). Returns an empty string or
// the reason for the failure.
std::string jprMakeDirs(const std::string& dir);
// Whether anything (a link included) exists at path.
bool jprPathExists(const std::string& path);
// Renames from to to: 0, or the error number.
int jprRenamePath(const std::string& from, const std::string& to);

// The names in dir (without "." and ".."); empty when it cannot be read.
std::vector<std::string> jprListDir(const std::string& dir);
// Removes the file at path: 0, or the error number.
int jprRemovePath(const std::string& path);
// Makes path a file that only its owner may read or write: created with mode
// 0600 whatever the umask when missing; group and other bits of an existing
// file are cleared. 0, or the error number.
int jprPrepareOwnerOnlyFile(const std::string& path);

}  // namespace jelvan
