#pragma once
// The front end's reading of update-progress events (category 8): the
// title is "<progress id>::<title text>", the first line
// "<percent>::<message text>", both built by the back end's app services.
#include <cstdint>
#include <string>
#include <utility>

namespace jelvan {
namespace QbxUtils {

// (progress id, title text); without "::" the id is empty and the text whole.
std::pair<std::string, std::string> parseUpdProgEvtTitle(const std::string& text);
// (percent as the low 8 bits of the decimal number, signed; message text);
// -1 when there is no "::" or no whole decimal number before it.
std::pair<std::int8_t, std::string> parseUpdProgEvtMsg(const std::string& text);

}  // namespace QbxUtils
}  // namespace jelvan
