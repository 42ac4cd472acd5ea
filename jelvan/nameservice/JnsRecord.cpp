/*
 * Builds the typed records of a DNS answer and turns them into readable text. Each record carries
 * its owner name, numeric type and TTL in a common base and adds its own data; the create
 * functions return it as a shared pointer. For output, to_string and operator<< both go through
 * toStream, which writes the base part first and the record's data after it. Records that consist
 * of a single name or text share one class and differ in type and label. Nothing is parsed here:
 * callers pass values already taken from the wire.
 */
#include "JnsRecord.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <iomanip>
#include <sstream>

#include "JnsConstants.h"

namespace jelvan {

namespace {

// Restores the stream's flags and fill character on every way out.
class StreamStateSaver {
public:
    // Holds a reference, so the stream must outlive the saver. Width is not saved, since the
    // stream resets it by itself after a formatted output.
    explicit StreamStateSaver(std::ostream& os) : mOs(os), mFlags(os.flags()), mFill(os.fill()) {}
    ~StreamStateSaver() {
        mOs.flags(mFlags);
        mOs.fill(mFill);
    }
    // A copy would restore the same stream a second time, possibly undoing changes made in
    // between.
    StreamStateSaver(const StreamStateSaver&) = delete;
    StreamStateSaver& operator=(const StreamStateSaver&) = delete;

private:
    std::ostream& mOs;
    std::ios_base::fmtflags mFlags;
    char mFill;
};

// Reads exactly as many bytes as the address type holds and has no length to check against, so the
// caller must have made sure they are there. Null gives an all-zero address, but the constructors
// below test for null first and keep a null pointer instead.
template <class A>
std::shared_ptr<const A> copyAddr(const std::uint8_t* bytes) {
    auto a = std::make_shared<A>();
    if (bytes) std::copy(bytes, bytes + a->size(), a->begin());
    else a->fill(0);
    return a;
}

}  // namespace

JnsRecordBase::JnsRecordBase(const std::string& owner, int type, std::uint32_t ttl)
    : mOwner(owner), mType(type), mTTL(ttl) {}
JnsRecordBase::~JnsRecordBase() = default;

void JnsRecordBase::baseToStream(std::ostream& os) const {
    StreamStateSaver saved(os);
    // std::dec guards against a stream left in hex by the caller, where type 28 would come out as
    // 1c.
    os << std::dec << mOwner << " Type:" << mType << " ttl:" << mTTL;
}

void JnsRecordBase::toStream(std::ostream& os) const { baseToStream(os); }

std::string to_string(const JnsRecordBase& rec) {
    std::ostringstream os;
    rec.toStream(os);
    return os.str();
}

std::ostream& operator<<(std::ostream& os, const JnsRecordBase& rec) {
    rec.toStream(os);
    return os;
}

// A null addr4 is accepted and leaves the record without an address, which prints as "(null)" and
// so stays distinct from an all-zero address.
JnsRecordA::JnsRecordA(const std::string& owner, const std::uint8_t* addr4, std::uint32_t ttl)
    : JnsRecordBase(owner, kJnsTypeA, ttl), mAddr(addr4 ? copyAddr<Addr>(addr4) : nullptr) {}

JnsRecordA::Ptr JnsRecordA::create(const std::string& owner, const std::uint8_t* addr4, std::uint32_t ttl) {
    return std::make_shared<JnsRecordA>(owner, addr4, ttl);
}

// The four raw bytes in the order they were given, not dotted text. They may include zero bytes,
// hence the explicit length; a record without an address gives an empty string.
std::string JnsRecordA::getAddrInBinStr() const {
    if (!mAddr) return std::string();
    return std::string(reinterpret_cast<const char*>(mAddr->data()), mAddr->size());
}

void JnsRecordA::toStream(std::ostream& os) const {
    baseToStream(os);
    os << " IPv4Addr:";
    if (mAddr) os << boost::asio::ip::address_v4(*mAddr).to_string();
    else os << "(null)";
}

// The record carries the AAAA type, so it prints as Type:28 and not as the 38 of kJnsTypeA6.
JnsRecordA6::JnsRecordA6(const std::string& owner, const std::uint8_t* addr16, std::uint32_t ttl)
    : JnsRecordBase(owner, kJnsTypeAAAA, ttl), mAddr(addr16 ? copyAddr<Addr>(addr16) : nullptr) {}

JnsRecordA6::Ptr JnsRecordA6::create(const std::string& owner, const std::uint8_t* addr16, std::uint32_t ttl) {
    return std::make_shared<JnsRecordA6>(owner, addr16, ttl);
}

void JnsRecordA6::toStream(std::ostream& os) const {
    baseToStream(os);
    os << " IPv6Addr:";
    if (mAddr) os << boost::asio::ip::address_v6(*mAddr).to_string();
    else os << "(null)";
}

// The label is written directly in front of the text, so it has to bring its own leading space and
// colon. The callers here pass string literals, which stay valid for the whole run.
JnsRecordOneText::JnsRecordOneText(const std::string& owner, int type, const std::string& text, std::uint32_t ttl,
                                   const char* label)
    : JnsRecordBase(owner, type, ttl), mText(text), mLabel(label) {}

void JnsRecordOneText::toStream(std::ostream& os) const {
    baseToStream(os);
    os << mLabel << mText;
}

JnsRecordNS::JnsRecordNS(const std::string& owner, const std::string& nsName, std::uint32_t ttl)
    : JnsRecordOneText(owner, kJnsTypeNS, nsName, ttl, " NS Name:") {}
JnsRecordNS::Ptr JnsRecordNS::create(const std::string& owner, const std::string& nsName, std::uint32_t ttl) {
    return std::make_shared<JnsRecordNS>(owner, nsName, ttl);
}

JnsRecordCNAME::JnsRecordCNAME(const std::string& owner, const std::string& canonName, std::uint32_t ttl)
    : JnsRecordOneText(owner, kJnsTypeCNAME, canonName, ttl, " CanonName:") {}
JnsRecordCNAME::Ptr JnsRecordCNAME::create(const std::string& owner, const std::string& canonName,
                                           std::uint32_t ttl) {
    return std::make_shared<JnsRecordCNAME>(owner, canonName, ttl);
}

JnsRecordPTR::JnsRecordPTR(const std::string& owner, const std::string& hostName, std::uint32_t ttl)
    : JnsRecordOneText(owner, kJnsTypePTR, hostName, ttl, " HostName:") {}
JnsRecordPTR::Ptr JnsRecordPTR::create(const std::string& owner, const std::string& hostName, std::uint32_t ttl) {
    return std::make_shared<JnsRecordPTR>(owner, hostName, ttl);
}

// The text is printed as it stands, without quoting or escaping.
JnsRecordTXT::JnsRecordTXT(const std::string& owner, const std::string& text, std::uint32_t ttl)
    : JnsRecordOneText(owner, kJnsTypeTXT, text, ttl, " TXT:") {}
JnsRecordTXT::Ptr JnsRecordTXT::create(const std::string& owner, const std::string& text, std::uint32_t ttl) {
    return std::make_shared<JnsRecordTXT>(owner, text, ttl);
}

JnsRecordMX::JnsRecordMX(const std::string& owner, std::uint16_t pref, const std::string& mxName, std::uint32_t ttl)
    : JnsRecordBase(owner, kJnsTypeMX, ttl), mPref(pref), mName(mxName) {}
JnsRecordMX::Ptr JnsRecordMX::create(const std::string& owner, std::uint16_t pref, const std::string& mxName,
                                     std::uint32_t ttl) {
    return std::make_shared<JnsRecordMX>(owner, pref, mxName, ttl);
}

void JnsRecordMX::toStream(std::ostream& os) const {
    baseToStream(os);
    // baseToStream has already put the stream's state back, so the changes below need a saver of
    // their own.
    StreamStateSaver saved(os);
    // The preference is padded to three places: 5 gives "  5", while 65535 is written in full.
    // Alignment and fill are set explicitly because the caller's stream may use others; setw
    // affects the preference alone.
    os << " Pref:" << std::dec << std::right << std::setfill(' ') << std::setw(3) << mPref << " MX Name:" << mName;
}

// The order is port, priority, weight, whereas toStream prints priority, weight, port. All three
// have the same type, so the compiler does not notice a swap at the call.
JnsRecordSRV::JnsRecordSRV(const std::string& owner, const std::string& target, std::uint16_t port,
                           std::uint16_t priority, std::uint16_t weight, std::uint32_t ttl)
    : JnsRecordBase(owner, kJnsTypeSRV, ttl), mTarget(target), mPort(port), mPriority(priority), mWeight(weight) {}
JnsRecordSRV::Ptr JnsRecordSRV::create(const std::string& owner, const std::string& target, std::uint16_t port,
                                       std::uint16_t priority, std::uint16_t weight, std::uint32_t ttl) {
    return std::make_shared<JnsRecordSRV>(owner, target, port, priority, weight, ttl);
}

void JnsRecordSRV::toStream(std::ostream& os) const {
    baseToStream(os);
    StreamStateSaver saved(os);
    os << std::dec << " Pri/Wt/Port:" << mPriority << "/" << mWeight << "/" << mPort << " TargetName:" << mTarget;
}

JnsRecordKEY::JnsRecordKEY(const std::string& owner, std::uint16_t flags, std::uint8_t protocol,
                           std::uint8_t algorithm, const std::string& key, std::uint32_t ttl)
    : JnsRecordBase(owner, kJnsTypeKEY, ttl), mFlags(flags), mProtocol(protocol), mAlgorithm(algorithm), mKey(key) {}
JnsRecordKEY::Ptr JnsRecordKEY::create(const std::string& owner, std::uint16_t flags, std::uint8_t protocol,
                                       std::uint8_t algorithm, const std::string& key, std::uint32_t ttl) {
    return std::make_shared<JnsRecordKEY>(owner, flags, protocol, algorithm, key, ttl);
}

void JnsRecordKEY::toStream(std::ostream& os) const {
    baseToStream(os);
    StreamStateSaver saved(os);
    // Protocol and algorithm are 8-bit values, which a stream would print as characters; the casts
    // make them numbers. The key is written byte for byte, and unlike the other records this one
    // spans several lines and ends in a newline.
    os << std::dec << " Flags=" << mFlags << ", Protocol=" << static_cast<unsigned>(mProtocol)
       << ", Algorithm=" << static_cast<unsigned>(mAlgorithm) << ".\n"
       << "Key : '" << mKey << "'.\n";
}

}  // namespace jelvan
