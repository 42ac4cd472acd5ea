#pragma once
// A light message format: the pattern and its arguments are captured here and
// rendered with Boost.Format (printf-style directives, user locale) in one
// .cpp, so that the heavy Boost.Format header stays out of every translation
// unit that logs.
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace jelvan {

struct JprFmtArg {
    enum Kind : std::uint8_t { Int, UInt, Real, Text };
    Kind kind;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
    std::string s;
};

class JprFmt {
public:
    template <class... A>
    explicit JprFmt(const char* pattern, const A&... args) : mPattern(pattern ? pattern : "") {
        mArgs.reserve(sizeof...(A));
        (push(args), ...);
    }
    explicit JprFmt(std::string pattern) : mPattern(std::move(pattern)) {}

    // Feeds one more argument, as Boost.Format's operator% does.
    template <class T>
    JprFmt& operator%(const T& v) {
        push(v);
        return *this;
    }

    // The formatted text. Never throws: a bad pattern or a wrong number of
    // arguments gives the best text that can be made, marked as such.
    std::string str() const;
    const std::string& pattern() const { return mPattern; }

private:
    template <class T>
    void push(const T& v) {
        JprFmtArg a;
        using D = std::decay_t<T>;
        if constexpr (std::is_same_v<D, bool>) {
            a.kind = JprFmtArg::Int;
            a.i = v ? 1 : 0;
        } else if constexpr (std::is_enum_v<D>) {
            using U = std::underlying_type_t<D>;
            if constexpr (std::is_signed_v<U>) {
                a.kind = JprFmtArg::Int;
                a.i = static_cast<std::int64_t>(v);
            } else {
                a.kind = JprFmtArg::UInt;
                a.u = static_cast<std::uint64_t>(v);
            }
        } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
            a.kind = JprFmtArg::Int;
            a.i = v;
        } else if constexpr (std::is_integral_v<D>) {
            a.kind = JprFmtArg::UInt;
            a.u = v;
        } else if constexpr (std::is_floating_point_v<D>) {
            a.kind = JprFmtArg::Real;
            a.d = static_cast<double>(v);
        } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
            a.kind = JprFmtArg::Text;
            const char* p = v;
            a.s = p ? p : "(null)";
        } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
            a.kind = JprFmtArg::Text;
            std::string_view sv = v;
            a.s.assign(sv.data(), sv.size());
        } else if constexpr (std::is_pointer_v<D>) {
            a.kind = JprFmtArg::Text;
            std::ostringstream os;
            os << static_cast<const void*>(v);
            a.s = os.str();
        } else {
            a.kind = JprFmtArg::Text;
            std::ostringstream os;
            os << v;
            a.s = os.str();
        }
        mArgs.push_back(std::move(a));
    }

    std::string mPattern;
    std::vector<JprFmtArg> mArgs;
};

}  // namespace jelvan

#include <locale>
namespace jelvan {
// The user's locale (the environment's, falling back to the classic one),
// made once; every message format uses it.
const std::locale& get_user_locale();
}  // namespace jelvan
