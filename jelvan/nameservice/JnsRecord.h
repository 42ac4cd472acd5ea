/*
 * Gives each supported DNS record type its own class over a common base that carries owner name,
 * type number and TTL. A mixed list holds base pointers: a reader looks at getType() and casts
 * down to reach the data, while to_string takes the base and still yields the text of the actual
 * type. The resolver builds these objects from an answer. It also takes one as the question, and
 * then reads nothing but its name and type number.
 */
#pragma once
// DNS resource records as the DNS client returns them: an owner name, the
// DNS type number, a TTL, and the data of the type. Immutable once made,
// shared by pointer. A question is itself a record whose data is unused.
#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <string>

namespace jelvan {

// The type number tells which class stands behind a base pointer, so a constructor must store the
// number that fits its class; the casts in callers rest on it. Copying is deleted, so a record is
// passed on by sharing its pointer and a base copy cannot lose the derived data.
class JnsRecordBase {
public:
    using Ptr = std::shared_ptr<JnsRecordBase>;
    using ConstPtr = std::shared_ptr<const JnsRecordBase>;
    using QList = std::list<Ptr>;
    using QListPtr = std::shared_ptr<QList>;

    JnsRecordBase(const std::string& owner, int type, std::uint32_t ttl);
    JnsRecordBase(const JnsRecordBase&) = delete;
    JnsRecordBase& operator=(const JnsRecordBase&) = delete;
    virtual ~JnsRecordBase();

    // The record's text for the log; the stream's number format is restored.
    virtual void toStream(std::ostream& os) const;

    // For a parsed record this is the text made by JnsResolver::expandName, without a trailing dot
    // and with its case as received. filterQ compares it byte for byte, so a question must be
    // spelled the same way.
    const std::string& getOwnerName() const { return mOwner; }
    int getType() const { return mType; }
    // The value as received; it does not count down while the record is held.
    std::uint32_t getTTL() const { return mTTL; }

protected:
    // For the toStream overrides: the part common to all types, owner, type and TTL, as in
    // "s1.seeds.test Type:1 ttl:300", ahead of the type's own data.
    void baseToStream(std::ostream& os) const;

private:
    std::string mOwner;
    int mType;
    std::uint32_t mTTL;
};

std::string to_string(const JnsRecordBase& rec);
std::ostream& operator<<(std::ostream& os, const JnsRecordBase& rec);

class JnsRecordA : public JnsRecordBase {
public:
    using Addr = std::array<std::uint8_t, 4>;
    using Ptr = std::shared_ptr<JnsRecordA>;

    // addr4: 4 bytes in network order, or null for "no address".
    JnsRecordA(const std::string& owner, const std::uint8_t* addr4, std::uint32_t ttl);
    // The result converts to JnsRecordBase::Ptr, which is how the resolver returns it. The pointer
    // must lead to 4 readable bytes if it is not null, as no length is passed along.
    static Ptr create(const std::string& owner, const std::uint8_t* addr4, std::uint32_t ttl);
    void toStream(std::ostream& os) const override;

    // The four address bytes, or empty without an address.
    std::string getAddrInBinStr() const;
    // The pointer is null for a record made without an address, such as a question, so test it
    // before reading through it.
    const std::shared_ptr<const Addr>& refAddrPtr() const { return mAddr; }

private:
    std::shared_ptr<const Addr> mAddr;
};

// Because type 28 is stored whichever record it was made from, a question of this class asks for
// type 28 and filterQ matches such records by that number.
class JnsRecordA6 : public JnsRecordBase {
public:
    using Addr = std::array<std::uint8_t, 16>;
    using Ptr = std::shared_ptr<JnsRecordA6>;

    // Made from AAAA and A6 records alike; always stores type 28.
    JnsRecordA6(const std::string& owner, const std::uint8_t* addr16, std::uint32_t ttl);
    static Ptr create(const std::string& owner, const std::uint8_t* addr16, std::uint32_t ttl);
    void toStream(std::ostream& os) const override;
    const std::shared_ptr<const Addr>& refAddrPtr() const { return mAddr; }

private:
    std::shared_ptr<const Addr> mAddr;
};

// The four records whose data is one name or text.
class JnsRecordOneText : public JnsRecordBase {
public:
    // The label is kept as a bare pointer and not copied, so it must outlive the record; a string
    // literal does.
    JnsRecordOneText(const std::string& owner, int type, const std::string& text, std::uint32_t ttl,
                     const char* label);
    void toStream(std::ostream& os) const override;
    const std::string& refText() const { return mText; }

private:
    std::string mText;
    const char* mLabel;
};

// Owner and data are both strings here and in the CNAME, PTR and TXT classes, so swapped arguments
// still compile. The owner comes first.
class JnsRecordNS : public JnsRecordOneText {
public:
    using Ptr = std::shared_ptr<JnsRecordNS>;
    JnsRecordNS(const std::string& owner, const std::string& nsName, std::uint32_t ttl);
    static Ptr create(const std::string& owner, const std::string& nsName, std::uint32_t ttl);
    const std::string& getNSName() const { return refText(); }
};

class JnsRecordCNAME : public JnsRecordOneText {
public:
    using Ptr = std::shared_ptr<JnsRecordCNAME>;
    JnsRecordCNAME(const std::string& owner, const std::string& canonName, std::uint32_t ttl);
    static Ptr create(const std::string& owner, const std::string& canonName, std::uint32_t ttl);
    const std::string& getCanonName() const { return refText(); }
};

class JnsRecordPTR : public JnsRecordOneText {
public:
    using Ptr = std::shared_ptr<JnsRecordPTR>;
    JnsRecordPTR(const std::string& owner, const std::string& hostName, std::uint32_t ttl);
    static Ptr create(const std::string& owner, const std::string& hostName, std::uint32_t ttl);
    const std::string& getHostName() const { return refText(); }
};

class JnsRecordTXT : public JnsRecordOneText {
public:
    using Ptr = std::shared_ptr<JnsRecordTXT>;
    JnsRecordTXT(const std::string& owner, const std::string& text, std::uint32_t ttl);
    static Ptr create(const std::string& owner, const std::string& text, std::uint32_t ttl);
    // From the resolver this is the first string of the record's data. Its length is given by one
    // byte, so it has at most 255 bytes, and it may be empty.
    const std::string& getText() const { return refText(); }
};

class JnsRecordMX : public JnsRecordBase {
public:
    using Ptr = std::shared_ptr<JnsRecordMX>;
    JnsRecordMX(const std::string& owner, std::uint16_t pref, const std::string& mxName, std::uint32_t ttl);
    static Ptr create(const std::string& owner, std::uint16_t pref, const std::string& mxName, std::uint32_t ttl);
    void toStream(std::ostream& os) const override;
    // The resolver leaves MX records in answer order; a caller that wants them by preference has
    // to sort them.
    std::uint16_t getPref() const { return mPref; }
    const std::string& getMXName() const { return mName; }

private:
    std::uint16_t mPref;
    std::string mName;
};

class JnsRecordSRV : public JnsRecordBase {
public:
    using Ptr = std::shared_ptr<JnsRecordSRV>;
    // Port comes before priority and weight here, while the record's data has priority, weight,
    // port. All three are 16-bit numbers, so the compiler will not notice a wrong order.
    JnsRecordSRV(const std::string& owner, const std::string& target, std::uint16_t port, std::uint16_t priority,
                 std::uint16_t weight, std::uint32_t ttl);
    static Ptr create(const std::string& owner, const std::string& target, std::uint16_t port,
                      std::uint16_t priority, std::uint16_t weight, std::uint32_t ttl);
    void toStream(std::ostream& os) const override;
    const std::string& getTarget() const { return mTarget; }
    std::uint16_t getPort() const { return mPort; }
    std::uint16_t getPriority() const { return mPriority; }
    std::uint16_t getWeight() const { return mWeight; }

private:
    std::string mTarget;
    std::uint16_t mPort;
    std::uint16_t mPriority;
    std::uint16_t mWeight;
};

class JnsRecordKEY : public JnsRecordBase {
public:
    using Ptr = std::shared_ptr<JnsRecordKEY>;
    JnsRecordKEY(const std::string& owner, std::uint16_t flags, std::uint8_t protocol, std::uint8_t algorithm,
                 const std::string& key, std::uint32_t ttl);
    static Ptr create(const std::string& owner, std::uint16_t flags, std::uint8_t protocol, std::uint8_t algorithm,
                      const std::string& key, std::uint32_t ttl);
    void toStream(std::ostream& os) const override;
    std::uint16_t getFlags() const { return mFlags; }
    // An 8-bit value that a stream would print as a character; convert it to an int to get the
    // number.
    std::uint8_t getProtocol() const { return mProtocol; }
    std::uint8_t getAlgorithm() const { return mAlgorithm; }
    // The bytes that follow the four fixed ones, undecoded. They may include zeros, so use the
    // string's size; the key is empty when the data ends after the fixed part.
    const std::string& getKey() const { return mKey; }

private:
    std::uint16_t mFlags;
    std::uint8_t mProtocol;
    std::uint8_t mAlgorithm;
    std::string mKey;
};

}  // namespace jelvan
