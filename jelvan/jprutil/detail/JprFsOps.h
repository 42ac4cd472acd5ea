#pragma once
// The few file-system calls of the log and the record paths, kept in the
// module's platform unit.
#include <string>

namespace jelvan {

// Creates dir and every missing parent (mode 0755). Returns an empty string or
// the reason for the failure.
std::string jprMakeDirs(const std::string& dir);
// Whether anything (a link included) exists at path.
bool jprPathExists(const std::string& path);
// Renames from to to: 0, or the error number.
int jprRenamePath(const std::string& from, const std::string& to);
// Sets the permission bits of path: 0, or the error number.
int jprChmodPath(const std::string& path, unsigned short mode);

}  // namespace jelvan
