#pragma once
// The version texts of the start-up line, the front ends' about boxes and the
// association's protocol check: library version, protocol number, build tag.
#include <string>

namespace jelvan {
namespace JpsUtils {

std::string getBuildTagStr();
std::string getVersionStr();
std::string getProtoNumStr();
std::string getVerInfoStr();

}  // namespace JpsUtils
}  // namespace jelvan
