#pragma once
// The command line of a bench program, checked in full before anything runs.
// --help or -h prints the usage on standard output and exits 0; an unknown
// option, a missing value, a bad value (not a whole number, out of range,
// anything after the digits, a word not among the choices) or a missing or
// extra operand prints the reason and the usage on standard error and exits 2.
//
//   int rounds = 3;
//   std::string dir = "/tmp";
//   JprBenchArgs args("qubrix-buddy-bench", "[--rounds N] [--work-dir DIR]");
//   args.number("--rounds", rounds, 1, 1000).text("--work-dir", dir);
//   args.parseOrExit(argc, argv);
//
// A name that starts with "-" is an option (its value is the next argument);
// any other is an operand, taken in the order declared, required unless
// optional() follows it. An option given twice keeps the last value, except
// numbers(), whose uses add up.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace jelvan {
namespace testsupport {

class JprBenchArgs {
public:
    enum class Outcome { Run, Help, Error };

    // usage: what follows "usage: PROGRAM " (more lines may follow the first).
    JprBenchArgs(std::string program, std::string usage) : mProgram(std::move(program)), mUsage(std::move(usage)) {}

    // An option without a value: true when given.
    JprBenchArgs& flag(const std::string& name, bool& out) {
        return add(name, false, [&out](const std::string&, bool) {
            out = true;
            return std::string();
        });
    }
    // A whole number in [min, max] (decimal digits, an optional leading "-").
    template <class T>
    JprBenchArgs& number(const std::string& name, T& out, long long min, long long max) {
        return add(name, true, [&out, name, min, max](const std::string& v, bool) {
            long long n = 0;
            if (!wholeNumber(v, min, max, n)) return rangeReason(name, v, min, max);
            out = static_cast<T>(n);
            return std::string();
        });
    }
    // Whole numbers in [min, max], separated by commas ("20,50"); the first use
    // replaces the default, later uses add to it. With count, each use gives
    // exactly that many and replaces what was there ("--cpus 2,3").
    JprBenchArgs& numbers(const std::string& name, std::vector<int>& out, int min, int max, std::size_t count = 0) {
        return add(name, true, [&out, name, min, max, count](const std::string& v, bool firstUse) {
            std::vector<int> got;
            for (std::size_t from = 0;;) {
                const std::size_t comma = v.find(',', from);
                const std::string item = v.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
                long long n = 0;
                if (!wholeNumber(item, min, max, n)) return rangeReason(name, v, min, max, " each, separated by commas");
                got.push_back(static_cast<int>(n));
                if (comma == std::string::npos) break;
                from = comma + 1;
            }
            if (count != 0 && got.size() != count)
                return name + " takes " + std::to_string(count) + " numbers separated by commas, not '" + v + "'";
            if (firstUse || count != 0) out.clear();
            out.insert(out.end(), got.begin(), got.end());
            return std::string();
        });
    }
    // Any text.
    JprBenchArgs& text(const std::string& name, std::string& out) {
        return add(name, true, [&out](const std::string& v, bool) {
            out = v;
            return std::string();
        });
    }
    // One of the words given.
    JprBenchArgs& choice(const std::string& name, std::string& out, const std::vector<std::string>& words) {
        return add(name, true, [&out, name, words](const std::string& v, bool) {
            std::string list;
            for (const std::string& w : words) {
                if (v == w) {
                    out = v;
                    return std::string();
                }
                list += (list.empty() ? "" : "|") + w;
            }
            return name + " must be one of " + list + ", not '" + v + "'";
        });
    }
    // The operand declared last, and those after it, may be left out.
    JprBenchArgs& optional() {
        if (!mSpecs.empty()) mSpecs.back().required = false;
        return *this;
    }

    // The outcome and, for Error, its reason; nothing is printed.
    Outcome parse(int argc, char** argv) {
        std::size_t nextOperand = 0;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--help" || a == "-h") return Outcome::Help;
            Spec* spec = nullptr;
            if (a.size() > 1 && a[0] == '-') {
                for (Spec& s : mSpecs) {
                    if (s.name == a) spec = &s;
                }
                if (!spec) return error("unknown option '" + a + "'");
            } else {
                while (nextOperand < mSpecs.size() && isOption(mSpecs[nextOperand])) ++nextOperand;
                if (nextOperand == mSpecs.size()) return error("unexpected argument '" + a + "'");
                spec = &mSpecs[nextOperand++];
            }
            std::string value = a;
            if (isOption(*spec) && spec->takesValue) {
                if (i + 1 == argc) return error("option " + a + " needs a value");
                value = argv[++i];
            }
            const std::string why = spec->take(value, spec->uses++ == 0);
            if (!why.empty()) return error(why);
        }
        for (const Spec& s : mSpecs) {
            if (!isOption(s) && s.required && s.uses == 0) return error("missing " + s.name);
            if (!isOption(s) && !s.required) break;
        }
        return Outcome::Run;
    }
    // Parses; on --help prints the usage and exits 0, on an error prints the
    // reason and the usage on standard error and exits 2.
    void parseOrExit(int argc, char** argv) {
        switch (parse(argc, argv)) {
            case Outcome::Run: return;
            case Outcome::Help: help();
            case Outcome::Error: fail(mReason);
        }
    }
    // For a check across several options, after parsing.
    [[noreturn]] void fail(const std::string& reason) const {
        std::fprintf(stderr, "%s: %s\n%s", mProgram.c_str(), reason.c_str(), usageText().c_str());
        std::exit(2);
    }
    [[noreturn]] void help() const {
        std::fputs(usageText().c_str(), stdout);
        std::exit(0);
    }

    const std::string& reason() const { return mReason; }
    std::string usageText() const { return "usage: " + mProgram + " " + mUsage + "\n"; }

    // A whole number in [min, max]: digits with an optional leading "-" and
    // nothing else (no sign "+", no blank, no trailing character).
    static bool wholeNumber(const std::string& text, long long min, long long max, long long& out) {
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data(), end, out);
        return !text.empty() && ec == std::errc() && ptr == end && out >= min && out <= max;
    }

private:
    struct Spec {
        std::string name;
        bool takesValue = false;
        bool required = true;
        int uses = 0;
        // "" or why the value is refused; the flag tells the option's first use.
        std::function<std::string(const std::string&, bool)> take;
    };

    static bool isOption(const Spec& s) { return s.name[0] == '-'; }
    static std::string rangeReason(const std::string& name, const std::string& v, long long min, long long max,
                                   const std::string& each = "") {
        return name + " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max) + each +
               ", not '" + v + "'";
    }

    JprBenchArgs& add(const std::string& name, bool takesValue,
                      std::function<std::string(const std::string&, bool)> take) {
        mSpecs.push_back(Spec{name, takesValue, true, 0, std::move(take)});
        return *this;
    }
    Outcome error(const std::string& reason) {
        mReason = reason;
        return Outcome::Error;
    }

    std::string mProgram;
    std::string mUsage;
    std::vector<Spec> mSpecs;
    std::string mReason;
};

}  // namespace testsupport
}  // namespace jelvan
