#pragma once
// A growable byte buffer with a get area in front and a put area behind and
// a maximum size fixed at creation: the read buffer of a stream socket and
// the header and payload of an app packet.
#include <boost/asio/streambuf.hpp>
#include <cstddef>
#include <memory>
#include <ostream>

namespace jelvan {

class JpnStreamBuf : public boost::asio::streambuf {
public:
    using Ptr = std::shared_ptr<JpnStreamBuf>;

    explicit JpnStreamBuf(std::size_t maxSize) : boost::asio::streambuf(maxSize) {}
    JpnStreamBuf(const JpnStreamBuf&) = delete;
    JpnStreamBuf& operator=(const JpnStreamBuf&) = delete;
    ~JpnStreamBuf() override = default;

    static Ptr create(std::size_t maxSize) { return std::make_shared<JpnStreamBuf>(maxSize); }

    virtual void toStream(std::ostream&) const {}
};

}  // namespace jelvan
