#pragma once
// The process environment, read without throwing.
#include <string>

namespace jelvan {
namespace JpsUtils {

// The variable's value, or an empty string when it is not set.
std::string getEnvStr(const std::string& name);

}  // namespace JpsUtils
}  // namespace jelvan
