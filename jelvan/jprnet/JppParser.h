#pragma once
// A binary message as an ordered list of fixed-size fields. Reading is
// resumable: a parse that runs out of input stops in front of the first
// field it cannot read whole, leaves that field's bytes in the stream, and a
// later call goes on from that field.
#include <cstddef>
#include <istream>
#include <memory>
#include <ostream>
#include <vector>

#include "JppField.h"

namespace jelvan {

class JppParser {
public:
    JppParser() = default;
    JppParser(const JppParser&) = delete;
    JppParser& operator=(const JppParser&) = delete;
    virtual ~JppParser() = default;

    std::size_t appendField(const JppFieldBase::Ptr& field);
    std::size_t pktSize4AllFields() const;
    // Fields read in this call (the cursor moves past them); -1 when already
    // complete; -2 a read failure other than running out (the cursor stays);
    // -3 the stream went bad.
    int digest(std::istream& is);
    // 0, or -1 as soon as the stream fails after a field.
    int dumpAll(std::ostream& os) const;
    bool isDone() const { return mCursor == mFields.size(); }
    std::size_t cursor() const { return mCursor; }
    virtual void fromStream(std::istream&) {}

private:
    std::size_t mCursor = 0;
    std::vector<JppFieldBase::Ptr> mFields;
};

class JppMessage {
public:
    JppMessage() = default;
    JppMessage(const JppMessage&) = delete;
    JppMessage& operator=(const JppMessage&) = delete;
    virtual ~JppMessage() = default;

    // digest's result plus one; a read failure throws JpcException.
    int fromStream(std::istream& is);
    virtual bool isParserDone() const { return mParser.isDone(); }
    std::size_t pktSize4AllFields() const { return mParser.pktSize4AllFields(); }
    int dumpAll(std::ostream& os) const { return mParser.dumpAll(os); }
    const JppParser& refParser() const { return mParser; }

protected:
    std::size_t appendField(const JppFieldBase::Ptr& field) { return mParser.appendField(field); }

private:
    JppParser mParser;
};

// The bytes of a field or of a whole message.
std::ostream& operator<<(std::ostream& os, const JppFieldBase& field);
std::ostream& operator<<(std::ostream& os, const JppMessage& message);

}  // namespace jelvan
