/*
 * Builds and parses the comma-separated text of a MID datum, which carries a machine HIT, a
 * location, a list of IPv4 addresses, a fourth field and a list of application type ids. Lists
 * inside a field are separated by semicolons, and both levels are split by the same cutter. A
 * removal annex goes through the put-value parser, so the two share one layout and one set of
 * results. The functions keep no state; the parsers append to the caller's lists without clearing
 * them, so pass empty ones.
 */
#include "JgpMidDatum.h"

#include <cctype>

#include "JgpPalDatum.h"
#include "JprLog.h"

namespace jelvan {

namespace {

// Cuts at sep; keepEmpty keeps empty pieces (two adjacent separators, a
// trailing one).
std::vector<std::string> cut(const std::string& text, char sep, bool keepEmpty) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        const std::size_t end = at == std::string::npos ? text.size() : at;
        // With ';', "a;;b;" gives a, b when empties are dropped, and a, "", b, "" when they are
        // kept.
        if (keepEmpty || end > start) out.push_back(text.substr(start, end - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return out;
}

}  // namespace

bool jgpParseDottedQuad(const std::string& text, std::uint32_t& out) {
    // Empty pieces are kept so that "1..2.3" fails on its empty part and "1.2.3.4." on its count
    // of five.
    const std::vector<std::string> parts = cut(text, '.', true);
    if (parts.size() != 4) return false;
    std::uint32_t v = 0;
    for (const std::string& p : parts) {
        if (p.empty() || p.size() > 3) return false;
        unsigned n = 0;
        for (char c : p) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            n = n * 10 + static_cast<unsigned>(c - '0');
        }
        if (n > 255) return false;
        v = (v << 8) | n;
    }
    out = v;
    return true;
}

std::string jgpDottedQuad(std::uint32_t v) {
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xff) + "." + std::to_string((v >> 8) & 0xff) +
           "." + std::to_string(v & 0xff);
}

std::string getTopicStr4MID(const JipHIT::ConstPtr& userHIT) { return "MID-" + jgpHitText(userHIT); }

std::string build_MIDPutValue(const JipHIT::ConstPtr& machineHIT, const std::string& location,
                              const std::vector<std::uint32_t>& vips, const std::list<JcsApp::Ptr>& apps) {
    std::string out = jgpHitText(machineHIT) + "," + location + ",";
    for (std::size_t i = 0; i < vips.size(); ++i) {
        if (i) out += ";";
        out += jgpDottedQuad(vips[i]);
    }
    out += ",";
    if (!apps.empty()) {
        out += ",";
        bool first = true;
        for (const JcsApp::Ptr& app : apps) {
            if (!first) out += ";";
            first = false;
            out += jgpHitText(app ? app->refAppTypeIdPtr() : JipHIT::ConstPtr());
        }
    }
    return out;
}

// Returns -1 for a bad machine HIT and -2 for a bad address; outputs filled before the failure
// stay filled.
int parse_MIDPutValue(const std::string& value, JipHIT::ConstPtr& machineHIT, std::string& location,
                      std::vector<std::uint32_t>& vips, std::string& field4, std::list<JipHIT::ConstPtr>& appTypeIds) {
    const std::vector<std::string> fields = cut(value, ',', true);
    int count = 0;
    for (const std::string& field : fields) {
        ++count;
        if (count == 1) {
            machineHIT = jgpParseHitText(field);
            if (!machineHIT) {
                JLOG_WARNING("illegal MID HIT: %s", field);
                return -1;
            }
        } else if (count == 2) {
            location = field;
        } else if (count == 3) {
            for (const std::string& piece : cut(field, ';', false)) {
                std::uint32_t vip = 0;
                // One bad or zero address rejects the whole value, whereas a bad application id
                // below is only skipped.
                if (!jgpParseDottedQuad(piece, vip) || vip == 0) {
                    JLOG_WARNING("bad MID VIP: %s (%s)", piece, value);
                    return -2;
                }
                vips.push_back(vip);
            }
        } else if (count == 4) {
            field4 = field;
        } else if (count == 5) {
            for (const std::string& piece : cut(field, ';', false)) {
                JipHIT::ConstPtr id = jgpParseHitText(piece);
                if (id) {
                    appTypeIds.push_back(id);
                } else {
                    JLOG_WARNING("bad ATID string: %s (%s)", piece, value);
                }
            }
        } else {
            break;
        }
    }
    // Too few fields still returns 0, so callers must test machineHIT for null as well as the
    // result.
    if (count < 3) {
        JLOG_NOTICE("not enough parameters in Value: %s (%d)", value, count);
        machineHIT.reset();
        location.clear();
        field4.clear();
    }
    return 0;
}

int parse_MIDRmAnnex(const std::string& annex, JipHIT::ConstPtr& machineHIT, std::string& location,
                     std::vector<std::uint32_t>& vips) {
    std::string field4;
    std::list<JipHIT::ConstPtr> appTypeIds;
    return parse_MIDPutValue(annex, machineHIT, location, vips, field4, appTypeIds);
}

}  // namespace jelvan
