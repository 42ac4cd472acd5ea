#include "JviTapName.h"

#include "JviTapConstants.h"

namespace jelvan {

namespace {

// Our names as the tool takes them: "tap" and one digit (four characters
// at most).
constexpr int kTapNumbers = 10;

// The number of a name of ours, or -1.
int numberOf(const std::string& name) {
    if (name.size() != 4 || name.compare(0, 3, "tap") != 0) return -1;
    int n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

}  // namespace

std::string JviTapName::pick(const std::string& wanted, const std::function<bool(const std::string&)>& taken) {
    const std::string usual = wanted.empty() ? std::string(kTapDefaultName) : wanted;
    if (!taken(usual)) return wanted;
    const int number = numberOf(usual);
    const int first = number < 0 ? 0 : number + 1;
    for (int i = 0; i < kTapNumbers; ++i) {
        const int n = (first + i) % kTapNumbers;
        const std::string name = "tap" + std::to_string(n);
        if (name != usual && !taken(name)) return name;
    }
    return wanted;
}

}  // namespace jelvan
