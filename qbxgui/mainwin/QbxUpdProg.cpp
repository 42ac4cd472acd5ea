/*
 * Splits the two texts of a progress event at their first "::", so a later "::" stays in the text:
 * "7::Get::x" gives "7" and "Get::x".
 */
#include "QbxUpdProg.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "JprLog.h"

namespace jelvan {
namespace QbxUtils {

std::pair<std::string, std::string> parseUpdProgEvtTitle(const std::string& text) {
    const auto pos = text.find("::");
    if (pos == std::string::npos) {
        JLOG_NOTICE("NO percentage found for Progress Event Title: %s", text);
        return {std::string(), text};
    }
    return {text.substr(0, pos), text.substr(pos + 2)};
}

std::pair<std::int8_t, std::string> parseUpdProgEvtMsg(const std::string& text) {
    const auto pos = text.find("::");
    if (pos == std::string::npos) {
        JLOG_NOTICE("NO percentage found for Progress Event Msg: %s", text);
        return {static_cast<std::int8_t>(-1), text};
    }
    const std::string number = text.substr(0, pos);
    std::int8_t percent = -1;
    // Whole text, decimal, optional sign; strtoll never throws and reports
    // overflow, so a number of any length is safe.
    const char* begin = number.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const long long v = number.empty() || std::isspace(static_cast<unsigned char>(number[0])) ? 0 : std::strtoll(begin, &end, 10);
    // Leading blanks are refused here because strtoll would skip them. These tests also come
    // before *end, which is null when strtoll was not called.
    if (number.empty() || std::isspace(static_cast<unsigned char>(number[0])) || end == begin || *end != '\0' || errno == ERANGE) {
        JLOG_WARNING("Bad percentage string for Progress Event Msg: %s (%d) : %s", text, static_cast<int>(pos),
                     std::string(errno == ERANGE ? "out of range" : "not a decimal number"));
    } else {
        // Keeps the low 8 bits: 100 stays 100, 300 becomes 44 and 255 becomes -1.
        percent = static_cast<std::int8_t>(static_cast<std::uint8_t>(static_cast<unsigned long long>(v) & 0xFF));
    }
    return {percent, text.substr(pos + 2)};
}

}  // namespace QbxUtils
}  // namespace jelvan
