/*
 * Turns buddy records and removal annexes into comma-separated text and reads them back. Builders
 * join fixed-width hexadecimal codes, HIT text and free text; parsers split the string, check
 * fields from left to right and return at the first bad one. The field count is checked last, so a
 * bad field is reported ahead of a wrong count. Outputs are written as fields are read, so after a
 * negative result some may already be changed.
 */
#include "JgpPalDatum.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <vector>

namespace jelvan {

namespace {

// Separators are skipped in the digit count of jgpParseHitText, so a grouped HIT text is still
// accepted.
bool isHitSeparator(char c) { return c == '-' || c == '.' || c == ',' || c == ':'; }

// Splits at every ",", dropping empty fields.
std::vector<std::string> splitDroppingEmpty(const std::string& text) {
    // Dropping empty fields shifts later ones to the left: "a,,b" gives two fields, a and b. A
    // missing field therefore shows up as a wrong field count or as a bad value in its neighbour's
    // place.
    std::vector<std::string> out;
    std::size_t start = 0;
    // The bound includes text.size() because a trailing comma puts start there; find then gives
    // npos, nothing is added and the loop ends.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string::npos ? text.size() : comma;
        if (end > start) out.push_back(text.substr(start, end - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// A base-16 number read as the C library's strtol reads one (leading white
// space, a sign, a "0x" prefix), saturated at the limits of a signed 32-bit
// value so that no wider number is ever narrowed. pos: the index of the
// first character not read (0 when no digit was read).
std::int64_t readHex32(const std::string& field, std::size_t& pos) {
    std::size_t i = 0;
    while (i < field.size() && std::isspace(static_cast<unsigned char>(field[i]))) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    // The prefix is skipped only when a hexadecimal digit follows it. A bare "0x" reads as 0 and
    // stops at the x, leaving pos at 1.
    if (i + 1 < field.size() && field[i] == '0' && (field[i + 1] == 'x' || field[i + 1] == 'X') && i + 2 < field.size() &&
        std::isxdigit(static_cast<unsigned char>(field[i + 2])))
        i += 2;
    const std::size_t digitsAt = i;
    std::int64_t value = 0;
    while (i < field.size() && std::isxdigit(static_cast<unsigned char>(field[i]))) {
        const char c = field[i];
        const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        // Accumulation stops once the value is above the 32-bit maximum, so it cannot overflow 64
        // bits, yet digits are still consumed to keep pos right. "FFFFFFFF" reaches 4294967295 and
        // is clamped below to 2147483647.
        if (value <= std::numeric_limits<std::int32_t>::max()) value = value * 16 + d;
        ++i;
    }
    // White space or a sign without digits also gives pos 0, so callers comparing pos with the
    // field size refuse it.
    if (i == digitsAt) {
        pos = 0;
        return 0;
    }
    pos = i;
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) value = std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) value = std::numeric_limits<std::int32_t>::min();
    return value;
}

// A code field: a number from lo to hi with nothing left over; what names
// the field in the warnings.
bool readCode(const std::string& field, std::int64_t lo, std::int64_t hi, const char* what, std::int64_t& out) {
    std::size_t pos = 0;
    out = readHex32(field, pos);
    // The range is tested first, so a field that is both out of range and has trailing characters
    // gets only the "illegal" warning. out is written even when the result is false.
    if (out < lo || out > hi) {
        JLOG_WARNING("illegal %s: %s", std::string(what), field);
        return false;
    }
    if (pos != field.size()) {
        JLOG_WARNING("extra charactors (pos=%d) in %s: %s", static_cast<int>(pos), std::string(what), field);
        return false;
    }
    return true;
}

// warning is used as the format string and must hold exactly one %s for the field. On failure out
// is left empty, not at its earlier value.
bool readHit(const std::string& field, const char* warning, JipHIT::ConstPtr& out) {
    out = jgpParseHitText(field);
    if (!out) JLOG_WARNING(warning, field);
    return out != nullptr;
}

// 0 for exactly want fields; tooMany (naming the first extra field) or
// tooFew (naming the whole text and the count) otherwise.
int fieldCount(const char* what, const std::string& text, const std::vector<std::string>& fields, std::size_t want,
               int tooMany, int tooFew) {
    // Indexing fields[want] is valid only in this branch, where at least one field lies beyond the
    // wanted ones.
    if (fields.size() > want) {
        JLOG_WARNING("too many parameters in %s: %s (%d)", std::string(what), fields[want], static_cast<int>(want));
        return tooMany;
    }
    if (fields.size() < want) {
        JLOG_WARNING("not enough parameters in %s: %s (%d)", std::string(what), text, static_cast<int>(fields.size()));
        return tooFew;
    }
    return 0;
}

// width is a minimum, padded with zeros: 5 at width 2 becomes "05". A 32-bit value needs at most 8
// digits, so the buffer suffices for the widths 2 and 8 used here.
std::string hex(std::uint32_t v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*" PRIx32, width, v);
    return buf;
}

}  // namespace

std::string jgpHitText(const JipHIT::ConstPtr& hit) { return hit ? to_string(*hit) : std::string("NULL"); }

// Characters and digit count are checked before JipHIT::create is called, and a JpcException from
// it also becomes an empty pointer. The "NULL" that jgpHitText writes for no HIT fails at its N,
// so it never reads back as a HIT.
JipHIT::ConstPtr jgpParseHitText(const std::string& text) {
    std::size_t digits = 0;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            ++digits;
        } else if (!isHitSeparator(c)) {
            return JipHIT::ConstPtr();
        }
    }
    if (digits == 0 || digits > JipHIT::kBytes * 2) return JipHIT::ConstPtr();
    try {
        return JipHIT::create(text);
    } catch (const JpcException&) {
        return JipHIT::ConstPtr();
    }
}

bool jgpSameHit(const JipHIT::ConstPtr& a, const JipHIT::ConstPtr& b) { return a && b && *a == *b; }

bool jgpNameFitsDatum(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed and
        // be refused as control characters; with it, UTF-8 names pass.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == ',' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

std::string getTopicStr4PAL(const JipHIT::ConstPtr& userHIT) { return "PAL-" + jgpHitText(userHIT); }

std::string build_PALPutValue(PAL_DATUM_TYPE type, const JipHIT::ConstPtr& hit, const std::string& name) {
    return hex(static_cast<std::uint32_t>(type), 2) + "," + jgpHitText(hit) + "," + name;
}

// An empty value touches no output and returns -4. A name containing a comma splits into a fourth
// field and returns -3, with name holding only the part before the comma.
int parse_PALPutValue(const std::string& value, PAL_DATUM_TYPE& type, JipHIT::ConstPtr& hit, std::string& name) {
    const std::vector<std::string> fields = splitDroppingEmpty(value);
    const std::size_t n = std::min<std::size_t>(fields.size(), 4);
    std::int64_t code = 0;
    if (n > 0 && !readCode(fields[0], PDT_INITIATOR, PDT_COMMIT, "PAL-List Value Type", code)) return -1;
    if (n > 0) type = static_cast<PAL_DATUM_TYPE>(code);
    if (n > 1 && !readHit(fields[1], "illegal PAL-List entry: %s", hit)) return -2;
    if (n > 2) name = fields[2];
    return fieldCount("Value", value, fields, 3, -3, -4);
}

// An empty text leaves only three fields after splitting, which parse_PALRmAnnex answers with -5,
// and an empty target is written as "NULL", which it answers with -3.
std::string build_PALRmAnnex(PREZ_OP_TYPE reason, std::uint32_t inviteId, const JipHIT::ConstPtr& target,
                             const std::string& text) {
    return hex(static_cast<std::uint32_t>(reason), 2) + "," + hex(inviteId, 8) + "," + jgpHitText(target) + "," + text;
}

int parse_PALRmAnnex(const std::string& annex, PREZ_OP_TYPE& reason, std::uint32_t& inviteId, JipHIT::ConstPtr& target,
                     std::string& text) {
    const std::vector<std::string> fields = splitDroppingEmpty(annex);
    const std::size_t n = fields.size();
    std::int64_t code = 0;
    if (n > 0 && !readCode(fields[0], POP_CANCEL, POP_REMOVE, "UNPUB Annex Reason", code)) return -1;
    if (n > 0) reason = static_cast<PREZ_OP_TYPE>(code);
    if (n > 1) {
        std::size_t pos = 0;
        const std::int64_t v = readHex32(fields[1], pos);
        // Left-over characters are refused too: an id that does not read
        // back exactly is not the id of any invitation.
        if (v < gsMIN_INVITE_ID || v > gsMAX_INVITE_ID || pos != fields[1].size()) {
            // readHex32 sets no errno, so the log derives one: a result at either 32-bit limit is
            // shown as ERANGE, others as 0.
            const bool saturated = v == std::numeric_limits<std::int32_t>::max() || v == std::numeric_limits<std::int32_t>::min();
            JLOG_WARNING("illegal UNPUB Annex InviateID: %d/%s (errno=%d)", static_cast<std::uint32_t>(v), fields[1],
                         saturated ? ERANGE : 0);
            return -2;
        }
        // The cast loses nothing, since the range check above has already refused ids outside the
        // invite limits.
        inviteId = static_cast<std::uint32_t>(v);
    }
    if (n > 2 && !readHit(fields[2], "illegal UNPUB Target HIT: %s", target)) return -3;
    if (n > 3) text = fields[3];
    return fieldCount("Annex", annex, fields, 4, -4, -5);
}

}  // namespace jelvan
