/*
 * Reads and writes a message by walking its field list in order. digest starts at mCursor and
 * moves it past the fields read whole, so a message can arrive in pieces over several calls. The
 * output operators build the bytes in a temporary stream first and pass them on in one write.
 */
#include "JppParser.h"

#include <sstream>

#include "JpcException.h"

namespace jelvan {

std::size_t JppParser::appendField(const JppFieldBase::Ptr& field) {
    mFields.push_back(field);
    return mFields.size();
}

std::size_t JppParser::pktSize4AllFields() const {
    std::size_t n = 0;
    for (const auto& f : mFields) n += f->pktSize();
    return n;
}

int JppParser::digest(std::istream& is) {
    if (mCursor >= mFields.size()) return -1;
    int read = 0;
    for (std::size_t i = mCursor; i < mFields.size(); ++i) {
        const std::ios::fmtflags flags = is.flags();
        mFields[i]->fromStream(is);
        is.flags(flags);
        const std::ios::iostate st = is.rdstate();
        if (st & (std::ios::failbit | std::ios::badbit)) {
            // End of input alone is no error: the field has put its bytes back, and clearing the
            // state lets a later call read on.
            if ((st & std::ios::eofbit) && !(st & std::ios::badbit)) {
                is.clear();
                break;
            }
            JLOG_WARNING("Non-EOF parsing error (%d/%d) : rdfstate()=0x%08x", static_cast<int>(i),
                         static_cast<int>(mFields.size()), static_cast<unsigned>(st));
            if (st & std::ios::badbit) return -3;
            is.clear();
            return -2;
        }
        ++read;
    }
    // If two of three fields were read, the cursor becomes 2 and the next call starts at the
    // third.
    mCursor += static_cast<std::size_t>(read);
    return read;
}

int JppParser::dumpAll(std::ostream& os) const {
    for (const auto& f : mFields) {
        f->toStream(os);
        if (!os) return -1;
    }
    return 0;
}

int JppMessage::fromStream(std::istream& is) {
    const int r = mParser.digest(is);
    if (r < -1) throw JpcException(__FILE__, __LINE__, "istream parsing error");
    // An already complete message (-1) gives 0, no new field gives 1, two fields give 3.
    return r + 1;
}

namespace {
template <class Writer>
std::ostream& writeThrough(std::ostream& os, Writer&& write) {
    std::ostringstream tmp;
    tmp.copyfmt(os);
    write(tmp);
    const std::string s = tmp.str();
    // write is unformatted, so a width set on os cannot pad the bytes.
    os.write(s.data(), static_cast<std::streamsize>(s.size()));
    return os;
}
}  // namespace

std::ostream& operator<<(std::ostream& os, const JppFieldBase& field) {
    return writeThrough(os, [&](std::ostream& t) { field.toStream(t); });
}

std::ostream& operator<<(std::ostream& os, const JppMessage& message) {
    return writeThrough(os, [&](std::ostream& t) { message.dumpAll(t); });
}

}  // namespace jelvan
