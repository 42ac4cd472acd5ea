/*
 * Splits the title of a process-job event at its first "::" and turns both halves into numbers.
 * The hexadecimal reader throws on bad text; the parser catches that, logs it and carries on with
 * job id 0. The front-end id test checks the form first, so the reader accepts whatever it is
 * handed from there.
 */
#include "QbxProcJob.h"

#include <cctype>
#include <exception>
#include <limits>
#include <stdexcept>

#include "JprLog.h"
#include "QbxFeConstants.h"

namespace jelvan {
namespace QbxUtils {

namespace {

// Strict text-to-number: the whole text is one hexadecimal number that
// fits 32 bits, "0x" allowed; throws std::invalid_argument otherwise.
std::uint32_t hexTo(const std::string& text) {
    std::size_t at = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) at = 2;
    if (at == text.size()) throw std::invalid_argument("bad lexical cast: no hexadecimal digits");
    std::uint64_t value = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isxdigit(c)) throw std::invalid_argument("bad lexical cast: not a hexadecimal number");
        const int digit = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Tested after each digit, so the value fits 32 bits before the next multiplication and
        // the 64-bit sum cannot wrap: "1FFFFFFFF" fails at its ninth digit.
        if (value > std::numeric_limits<std::uint32_t>::max())
            throw std::invalid_argument("bad lexical cast: out of range");
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::pair<std::uint32_t, int> parseProcJobEvtTitle(const std::string& title) {
    const std::string::size_type sep = title.find("::");
    if (sep == std::string::npos) {
        JLOG_NOTICE("NO ProcJobID for Process Event Title: %s", title);
        return {0, PROC_JOB_NONE};
    }
    std::uint32_t jobId = 0;
    try {
        jobId = hexTo(title.substr(0, sep));
    } catch (const std::invalid_argument& e) {
        JLOG_WARNING("Bad ProcJobID for Process Event Msg: %s (%d) : %s", title, static_cast<int>(sep), e.what());
        jobId = 0;
    } catch (const std::exception& e) {
        JLOG_WARNING("got exception: %s (%s)", e.what(), title);
        jobId = 0;
    }
    // The word is read even after a bad id: "0xzz::killnow" gives (0, 3). A title that ends in
    // "::" leaves an empty word and so command 0.
    const std::string word = title.substr(sep + 2);
    int cmd = PROC_JOB_NONE;
    if (word == "launch2go") {
        cmd = PROC_JOB_LAUNCH2GO;
    } else if (word == "launch2wait") {
        cmd = PROC_JOB_LAUNCH2WAIT;
    } else if (word == "killnow") {
        cmd = PROC_JOB_KILLNOW;
    }
    return {jobId, cmd};
}

bool isFrontendJobTitle(const std::string& title) {
    const std::string::size_type sep = title.find("::");
    // 10 is "0x" plus eight digits. A missing "::" gives npos, which differs too, so the title's
    // first characters are not read then.
    if (sep != 10 || title[0] != '0' || title[1] != 'x') return false;
    for (std::size_t i = 2; i < sep; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(title[i]))) return false;
    }
    return (hexTo(title.substr(0, sep)) & kJobIdTagMask) == kFrontendJobIdTag;
}

}  // namespace QbxUtils
}  // namespace jelvan
