#pragma once
// PAL datums: the records under "PAL-" + user HIT that carry every step of a
// buddy relationship (invitation, acceptance, rejection, cancellation,
// removal). The value of a put datum is "tt,HIT,name"; a removal carries the
// annex "rr,iiiiiiii,HIT,text". Builders and parsers keep no state, so the
// CARIS logic (a template) forwards to these.
#include <cstdint>
#include <exception>
#include <string>

#include "JghTypes.h"
#include "JipHIT.h"
#include "JpcException.h"
#include "JprLog.h"

namespace jelvan {

// The 32 upper-case hexadecimal digits of a HIT, or "NULL" for none.
std::string jgpHitText(const JipHIT::ConstPtr& hit);
// A HIT from its text form, or an empty pointer when the text is not one
// (a character other than a hexadecimal digit or a separator, no digit, or
// more than 32 digits). Never throws: the text comes from other users.
JipHIT::ConstPtr jgpParseHitText(const std::string& text);
// Whether two HIT pointers name the same HIT (two empty ones do not).
bool jgpSameHit(const JipHIT::ConstPtr& a, const JipHIT::ConstPtr& b);

// Whether a user or location name comes back unchanged from a PAL or MID
// value: not empty, no "," (the field separator) and no control character.
bool jgpNameFitsDatum(const std::string& name);

// "PAL-" followed by the user HIT's text.
std::string getTopicStr4PAL(const JipHIT::ConstPtr& userHIT);

std::string build_PALPutValue(PAL_DATUM_TYPE type, const JipHIT::ConstPtr& hit, const std::string& name);
// 0, or -1 bad type, -2 bad HIT, -3 too many fields, -4 too few (one warning each).
int parse_PALPutValue(const std::string& value, PAL_DATUM_TYPE& type, JipHIT::ConstPtr& hit, std::string& name);

std::string build_PALRmAnnex(PREZ_OP_TYPE reason, std::uint32_t inviteId, const JipHIT::ConstPtr& target,
                             const std::string& text);
// 0, or -1 bad reason, -2 bad invite id, -3 bad target HIT, -4 too many
// fields, -5 too few (one warning each).
int parse_PALRmAnnex(const std::string& annex, PREZ_OP_TYPE& reason, std::uint32_t& inviteId, JipHIT::ConstPtr& target,
                     std::string& text);

// Runs one entry point of the session thread: a broken invariant inside it is
// logged and turned into fallback, so that the session thread lives on.
template <class F>
int jgpGuarded(const char* where, int fallback, F&& f) {
    try {
        return f();
    } catch (const JpcException& e) {
        JLOG_ERROR("%s: dropped after broken invariant: %s", std::string(where), std::string(e.what()));
    } catch (const std::exception& e) {
        JLOG_ERROR("%s: dropped after exception: %s", std::string(where), std::string(e.what()));
    }
    return fallback;
}

}  // namespace jelvan
