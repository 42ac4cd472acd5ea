#include "JprFmt.h"

#include <boost/format.hpp>

namespace jelvan {

const std::locale& get_user_locale() {
    // Built once under the guarded initialisation of function-local statics,
    // so the first caller's thread does not matter; never destroyed, because
    // a worker thread may still log while statics are torn down at exit.
    static const std::locale* const userLocale = [] {
        try {
            return new std::locale("");
        } catch (const std::exception&) {
            return new std::locale();
        }
    }();
    return *userLocale;
}

std::string JprFmt::str() const {
    try {
        boost::format f(mPattern, get_user_locale());
        // A log call with too few or too many arguments still gives a line.
        f.exceptions(boost::io::all_error_bits ^
                     (boost::io::too_many_args_bit | boost::io::too_few_args_bit));
        for (const JprFmtArg& a : mArgs) {
            switch (a.kind) {
                case JprFmtArg::Int: f % a.i; break;
                case JprFmtArg::UInt: f % a.u; break;
                case JprFmtArg::Real: f % a.d; break;
                case JprFmtArg::Text: f % a.s; break;
            }
        }
        return f.str();
    } catch (const std::exception& e) {
        std::string out = mPattern;
        out += " [bad format: ";
        out += e.what();
        out += "]";
        for (const JprFmtArg& a : mArgs) {
            out += ' ';
            switch (a.kind) {
                case JprFmtArg::Int: out += std::to_string(a.i); break;
                case JprFmtArg::UInt: out += std::to_string(a.u); break;
                case JprFmtArg::Real: out += std::to_string(a.d); break;
                case JprFmtArg::Text: out += a.s; break;
            }
        }
        return out;
    }
}

}  // namespace jelvan
