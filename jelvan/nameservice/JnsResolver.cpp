/*
 * Sends one DNS question and turns the raw answer into record objects. lookupQ calls query, which
 * receives the bytes into a stack buffer and hands them to parseAnswer; filterQ then picks the
 * records that fit. parseAnswer steps through the message with create_RR, where parse_RR finds a
 * record's extent before its owner and data are decoded. That order lets the walk step over a
 * record it cannot build. Names are expanded against the whole message, because compression
 * pointers count from its start.
 */
#include "JnsResolver.h"

#include <algorithm>
#include <cstdio>

#include "JnsConstants.h"
#include "JnsResQuery.h"
#include "JprBytes.h"
#include "JprLog.h"

namespace jelvan {

namespace {

// The characters the resolver library escapes in a label's text.
bool isSpecial(std::uint8_t c) {
    return c == '"' || c == '.' || c == ';' || c == '\\' || c == '(' || c == ')' || c == '@' || c == '$';
}

// Visible ASCII is copied, with a backslash before a special character. Any other byte, space
// included, becomes a backslash and three decimal digits, so byte 1 gives \001. Without the
// escape, a dot inside a label would look like the dot between two labels.
void appendLabel(std::string& out, const std::uint8_t* label, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t c = label[i];
        if (isSpecial(c)) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c > 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            // Backslash, three digits and the closing zero fill the 5 bytes exactly; a byte is at
            // most 255, so three digits suffice.
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\%03u", static_cast<unsigned>(c));
            out += esc;
        }
    }
}

// What became of one resource record of the walk.
enum class RRFate { Built, Skipped, Malformed };

// data points into the message and is no copy, so a view is good only as long as the message
// buffer.
struct RRView {
    int type = 0;
    int cls = 0;
    std::uint32_t ttl = 0;
    int dataLen = 0;
    const std::uint8_t* data = nullptr;
};

// A name inside the record's data: it must end within the data.
bool dataName(const std::uint8_t* msg, std::size_t msgLen, const RRView& rr, std::size_t from, std::string& out) {
    // from must not exceed dataLen, or the subtraction below wraps. MX and SRV ensure this by
    // reading their fixed fields first; the others pass 0. With 14 bytes of SRV data and from = 6,
    // the name may take up to 8 bytes in place.
    const std::size_t start = static_cast<std::size_t>(rr.data - msg) + from;
    const int used = JnsResolver::expandName(msg, msgLen, start, out);
    return used >= 0 && static_cast<std::size_t>(used) <= static_cast<std::size_t>(rr.dataLen) - from;
}

JnsRecordBase::Ptr buildRecord(const std::uint8_t* msg, std::size_t msgLen, const std::string& owner,
                               const RRView& rr, RRFate& fate) {
    // Each early return counts as malformed unless its case has set another fate, so a new case
    // must set Built or Skipped itself.
    fate = RRFate::Malformed;
    const auto len = static_cast<std::size_t>(rr.dataLen);
    // Covers this record's data alone: a length byte that claims too much makes failed() true and
    // does not take bytes from the next record.
    JprByteReader data(rr.data, len);
    std::string name;
    switch (rr.type) {
        case kJnsTypeA:
            // create gets a bare pointer, so this check is what guarantees the four bytes it
            // reads.
            if (len != kJnsARDataBytes) return nullptr;
            fate = RRFate::Built;
            return JnsRecordA::create(owner, rr.data, rr.ttl);
        case kJnsTypeNS:
            if (!dataName(msg, msgLen, rr, 0, name)) {
                JLOG_WARNING("unable to expand Host Name (for NS).\n");
                return nullptr;
            }
            fate = RRFate::Built;
            return JnsRecordNS::create(owner, name, rr.ttl);
        case kJnsTypeCNAME:
            if (!dataName(msg, msgLen, rr, 0, name)) {
                JLOG_WARNING("unable to expand Canonical Name (for CNAME).\n");
                return nullptr;
            }
            fate = RRFate::Built;
            return JnsRecordCNAME::create(owner, name, rr.ttl);
        case kJnsTypeSOA:
            JLOG_DEBUG("skip SOA record object");
            fate = RRFate::Skipped;
            return nullptr;
        case kJnsTypePTR:
            if (!dataName(msg, msgLen, rr, 0, name)) {
                JLOG_WARNING("unable to expand Host Name (for PTR).\n");
                return nullptr;
            }
            fate = RRFate::Built;
            return JnsRecordPTR::create(owner, name, rr.ttl);
        case kJnsTypeMX: {
            // Reading moves the reader but not dataName, which is told separately how many bytes
            // to pass over.
            const std::uint16_t pref = data.u16();
            if (data.failed() || !dataName(msg, msgLen, rr, kJnsMXPrefBytes, name)) {
                JLOG_WARNING("unable to expand Host Name (for MX).\n");
                return nullptr;
            }
            fate = RRFate::Built;
            return JnsRecordMX::create(owner, pref, name, rr.ttl);
        }
        case kJnsTypeTXT: {
            // One length byte, then that many bytes. Data of 3 "abc" 3 "def" gives "abc"; what
            // follows the first string is not read.
            const std::uint8_t n = data.u8();
            const std::string_view text = data.bytes(n);
            if (data.failed()) return nullptr;
            fate = RRFate::Built;
            return JnsRecordTXT::create(owner, std::string(text), rr.ttl);
        }
        case kJnsTypeKEY: {
            // Checked first so that the subtraction below cannot wrap and the fixed fields are
            // there to read. Data of 7 bytes leaves a key of 3, data of 4 an empty one.
            if (len < kJnsKEYMinRData) return nullptr;
            const std::uint16_t flags = data.u16();
            const std::uint8_t protocol = data.u8();
            const std::uint8_t algorithm = data.u8();
            const std::string_view key = data.bytes(len - kJnsKEYMinRData);
            fate = RRFate::Built;
            return JnsRecordKEY::create(owner, flags, protocol, algorithm, std::string(key), rr.ttl);
        }
        case kJnsTypeAAAA:
        case kJnsTypeA6:
            if (len < kJnsA6RDataBytes) return nullptr;
            fate = RRFate::Built;
            return JnsRecordA6::create(owner, rr.data, rr.ttl);
        case kJnsTypeSRV: {
            // These reads must stay in the order of the data: priority, weight, port. create takes
            // them in another order.
            const std::uint16_t priority = data.u16();
            const std::uint16_t weight = data.u16();
            const std::uint16_t port = data.u16();
            if (data.failed() || !dataName(msg, msgLen, rr, kJnsSRVFixedBytes, name)) {
                JLOG_WARNING("unable to expand Target Name (for SRV).\n");
                return nullptr;
            }
            fate = RRFate::Built;
            return JnsRecordSRV::create(owner, name, port, priority, weight, rr.ttl);
        }
        default:
            JLOG_NOTICE("unsupported query type : %d.\n", rr.type);
            fate = RRFate::Skipped;
            return nullptr;
    }
}

}  // namespace

// Goes from length byte to length byte until a zero or the first pointer, either of which ends the
// name in place. Where the pointer leads is not examined. The bytes 2 'a' 'b' 0 give 4, and a lone
// pointer gives 2.
int JnsResolver::skipName(const std::uint8_t* msg, std::size_t msgLen, std::size_t off) {
    std::size_t pos = off;
    std::size_t wire = 0;
    for (;;) {
        if (pos >= msgLen) return -1;
        const std::uint8_t c = msg[pos];
        if ((c & kJnsPointerMask) == kJnsPointerMask) {
            if (msgLen - pos < 2) return -1;
            return static_cast<int>(pos + 2 - off);
        }
        if (c & kJnsPointerMask) return -1;  // the reserved label types 01 and 10
        if (c == 0) return static_cast<int>(pos + 1 - off);
        // pos is below msgLen here, so the subtraction cannot wrap. A label may end exactly at the
        // message's end; the next pass then fails for want of a closing zero.
        if (c > msgLen - pos - 1) return -1;
        wire += c + 1u;
        if (wire > kJnsMaxWireName) return -1;
        pos += c + 1u;
    }
}

int JnsResolver::expandName(const std::uint8_t* msg, std::size_t msgLen, std::size_t off, std::string& out) {
    out.clear();
    std::size_t pos = off;
    // Every pointer must lead before the start of the stretch it ends, so
    // the stretches move strictly backward and the walk ends.
    std::size_t stretchStart = off;
    // Set once, at the first pointer or at the closing zero. Labels read after a jump lie
    // elsewhere and do not count towards the length in place.
    int used = -1;
    std::size_t wire = 0;
    for (;;) {
        if (pos >= msgLen) return -1;
        const std::uint8_t c = msg[pos];
        if ((c & kJnsPointerMask) == kJnsPointerMask) {
            if (msgLen - pos < 2) return -1;
            // The low six bits of the first byte and all of the second form the offset: C0 0C
            // leads to byte 12.
            const std::size_t target = (static_cast<std::size_t>(c & ~kJnsPointerMask) << 8) | msg[pos + 1];
            if (used < 0) used = static_cast<int>(pos + 2 - off);
            // Comparing with the pointer's own position would not do. For a name at 31 with label
            // "a" and a pointer at 33 back to 31, the target lies before the pointer, yet the name
            // would repeat for ever; 31 >= 31 refuses it.
            if (target >= stretchStart) return -1;
            pos = stretchStart = target;
            continue;
        }
        if (c & kJnsPointerMask) return -1;
        if (c == 0) {
            if (used < 0) used = static_cast<int>(pos + 1 - off);
            break;
        }
        if (c > msgLen - pos - 1) return -1;
        // Counted across all stretches, so a name assembled through pointers has the same limit as
        // one written out.
        wire += c + 1u;
        if (wire > kJnsMaxWireName) return -1;
        // A label has at least one byte here, so an empty out means that this is the first label.
        if (!out.empty()) out += '.';
        appendLabel(out, msg + pos + 1, c);
        // A separate limit, since escaping can turn one byte into four characters.
        if (out.size() > kJnsMaxNameText) return -1;
        pos += c + 1u;
    }
    return used;
}

int JnsResolver::parse_RR(const std::uint8_t* rr, const std::uint8_t* msgEnd, int& type, int& cls,
                          std::uint32_t& ttl, int& dataLen, const std::uint8_t*& data) {
    // Cleared first and filled only after the last check, so a failed call leaves no half-read
    // record behind.
    type = 0;
    cls = 0;
    ttl = 0;
    dataLen = 0;
    data = nullptr;
    if (!rr || !msgEnd || rr >= msgEnd) return 0;
    const auto avail = static_cast<std::size_t>(msgEnd - rr);
    // Measured from rr without the start of the message, which works because skipName follows no
    // pointers.
    const int nameLen = skipName(rr, avail, 0);
    if (nameLen < 0) return 0;
    JprByteReader r(rr, avail);
    r.skip(static_cast<std::size_t>(nameLen));
    const std::uint16_t t = r.u16();
    const std::uint16_t c = r.u16();
    const std::uint32_t l = r.u32();
    const std::uint16_t n = r.u16();
    // n is the sender's claim; the data must lie wholly before msgEnd before its pointer is handed
    // out.
    if (r.failed() || !r.has(n)) return 0;
    type = t;
    cls = c;
    ttl = l;
    dataLen = n;
    data = r.current();
    // An A record whose owner is a pointer gives 2 + 10 + 4 = 16. A success is above 0, so 0 can
    // stand for failure.
    return static_cast<int>(static_cast<std::size_t>(nameLen) + kJnsRRFixedBytes + n);
}

JnsRecordBase::Ptr JnsResolver::create_RR(const std::uint8_t* msg, const std::uint8_t* msgEnd,
                                          const std::uint8_t* rr, int& rrLen) {
    RRView v;
    rrLen = parse_RR(rr, msgEnd, v.type, v.cls, v.ttl, v.dataLen, v.data);
    // The caller tells two failures apart: with rrLen 0 it cannot find the next record, while an
    // empty result with rrLen set can be stepped over.
    if (rrLen == 0) return nullptr;
    const auto msgLen = static_cast<std::size_t>(msgEnd - msg);
    std::string owner;
    if (expandName(msg, msgLen, static_cast<std::size_t>(rr - msg), owner) < 0) {
        JLOG_WARNING("unable to expand Domain Name.\n");
        return nullptr;
    }
    RRFate fate;
    JnsRecordBase::Ptr rec = buildRecord(msg, msgLen, owner, v, fate);
    if (fate == RRFate::Malformed && !rec)
        JLOG_NOTICE("malformed DNS record skipped: type %d, rdlength %d (%s)", v.type, v.dataLen, owner);
    return rec;
}

// The question serves only the log lines here; choosing by type and name is left to filterQ.
int JnsResolver::parseAnswer(const JnsRecordBase& question, const std::uint8_t* msg, std::size_t len,
                             RecQList& out) {
    const int qType = question.getType();
    const std::string& qName = question.getOwnerName();
    // The length is tested before the name is measured. A result of 0 or more then lies within
    // len, so the subtractions in the next check cannot wrap.
    const int qNameLen = len >= kJnsHeaderBytes ? skipName(msg, len, kJnsHeaderBytes) : -1;
    if (qNameLen < 0 || len - kJnsHeaderBytes - static_cast<std::size_t>(qNameLen) < kJnsQuestionTail) {
        JLOG_WARNING("bad format (QUESTION section). (%d:%s)\n", qType, qName);
        return -2;
    }
    JprByteReader header(msg, kJnsHeaderBytes);
    header.skip(kJnsAnCountOffset);
    // A braced list is evaluated from left to right, so the three reads follow the message:
    // answer, authority, additional.
    const std::uint16_t counts[3] = {header.u16(), header.u16(), header.u16()};
    static const char* const kSection[3] = {"AN", "NS", "AR"};

    const std::uint8_t* const end = msg + len;
    const std::uint8_t* pos = msg + kJnsHeaderBytes + qNameLen + kJnsQuestionTail;
    int appended = 0;
    for (int s = 0; s < 3; ++s) {
        // The count is only a claim. With a count of 65535 and one record present, pos reaches end
        // after that record and the walk finishes without an error.
        for (unsigned i = 0; i < counts[s] && pos < end; ++i) {
            int rrLen = 0;
            JnsRecordBase::Ptr rec = create_RR(msg, end, pos, rrLen);
            if (rrLen == 0) {
                // Where the next record starts is unknown: the rest is dropped.
                JLOG_NOTICE("error creating JnsRecord object (%s). (%d:%s)\n", kSection[s], qType, qName);
                JLOG_NOTICE("DNS answer truncated at byte %d of %d; rest dropped (%d:%s)",
                            static_cast<int>(pos - msg), static_cast<int>(len), qType, qName);
                return appended;
            }
            if (rec) {
                // Authority records are still built, so faulty ones get logged, but they are not
                // handed out.
                if (s != 1) {
                    out.push_back(rec);
                    ++appended;
                }
            } else {
                int type = 0, cls = 0, dataLen = 0;
                std::uint32_t ttl = 0;
                const std::uint8_t* data = nullptr;
                // create_RR does not report the type, so the header is read again. A SOA is left
                // out by design and gets no error line; an unsupported type does get one.
                parse_RR(pos, end, type, cls, ttl, dataLen, data);
                if (type != kJnsTypeSOA)
                    JLOG_NOTICE("error creating JnsRecord object (%s). (%d:%s)\n", kSection[s], qType, qName);
            }
            pos += rrLen;
        }
    }
    return appended;
}

// The new list shares the record objects with the old one. A CNAME is not followed: if the answer
// leads from the asked name to another, the other name's A records are left out.
JnsResolver::RecQListPtr JnsResolver::filterQ(const JnsRecordBase& question, const RecQList& records) {
    auto out = std::make_shared<RecQList>();
    for (const JnsRecordBase::Ptr& rec : records) {
        if (rec && rec->getType() == question.getType() && rec->getOwnerName() == question.getOwnerName())
            out->push_back(rec);
    }
    return out;
}

int JnsResolver::query(const JnsRecordBase& question, RecQList& out) {
    std::uint8_t answer[kJnsAnswerBufBytes];
    // Only the first len bytes computed below are filled; the rest of the buffer is uninitialised
    // and must not be read.
    const int r = jnsResQuery(question.getOwnerName(), kJnsClassIN, question.getType(), answer,
                              static_cast<int>(sizeof answer));
    if (r < 0) {
        JLOG_WARNING("res_query() error : %d (%d:%s).\n", r, question.getType(), question.getOwnerName());
        return -1;
    }
    // A cut answer reports its full length: parse no further than was received.
    const std::size_t len = std::min(static_cast<std::size_t>(r), sizeof answer);
    return parseAnswer(question, answer, len, out);
}

JnsResolver::RecQListPtr JnsResolver::lookupQ(const JnsRecordBase& question) {
    RecQList all;
    // Both -1 and -2 end here with a null pointer, while an answer without a match gives an empty
    // list. Callers must test the pointer before using the list.
    if (query(question, all) < 0) return RecQListPtr();
    return filterQ(question, all);
}

}  // namespace jelvan
