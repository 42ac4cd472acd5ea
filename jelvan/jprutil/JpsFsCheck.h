#pragma once
// File-system tests: every error is false with a notice line; a path that
// does not exist is not an error.
#include "JpsPathFwd.h"

namespace jelvan {
namespace JpsUtils {

bool fsExists(const path& p);
bool fsIsDir(const path& p);
// Whether this process may run the file at p.
bool fsIsExecutable(const path& p);
// Creates the directory and its missing parents when nothing is there.
bool fsIsMkdir(const path& p);

}  // namespace JpsUtils
}  // namespace jelvan
