#pragma once
// The one bounds-checked walk over the kernel's netlink bytes, for every
// reader of them (the set-uid tools' and the daemon's): the messages of a
// batch and the attributes of a message. Each walk hands out only what lies
// wholly inside its span; bytes that do not hold together end the walk and
// mark it broken, never a read past them. Plain C++ over the C library, like
// vtap_netif.h.
#include <errno.h>
#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// One message of a batch: its type and flags, the bytes after its header.
struct vtap_nl_msg {
    std::uint16_t type = 0;
    std::uint16_t flags = 0;
    const unsigned char* body = nullptr;
    std::size_t bodyLen = 0;
};

// What both walks share: the span, how far they have come, whether broken.
class vtap_nl_span {
public:
    // A piece of a header, or a length under its header or past the span,
    // was met.
    bool broken() const { return mBroken; }

protected:
    vtap_nl_span(const unsigned char* data, std::size_t len) : mData(data), mLen(len) {}
    // The next item whose header (headerLen bytes, opening with the item's
    // whole length as a Length) and bytes lie inside the span; items are
    // aligned to 4 bytes, and the last may come without its padding.
    template <class Length>
    bool take(std::size_t headerLen, const unsigned char*& item, std::size_t& itemLen) {
        if (mBroken || mOff >= mLen) return false;
        if (mLen - mOff < headerLen) return mBroken = true, false;
        Length n;
        std::memcpy(&n, mData + mOff, sizeof n);
        if (n < headerLen || n > mLen - mOff) return mBroken = true, false;
        item = mData + mOff;
        itemLen = n;
        const std::size_t step = (itemLen + 3) & ~static_cast<std::size_t>(3);
        mOff = step > mLen - mOff ? mLen : mOff + step;
        return true;
    }

    const unsigned char* mData;
    std::size_t mLen;
    std::size_t mOff = 0;
    bool mBroken = false;
};

class vtap_nl_msgs : public vtap_nl_span {
public:
    vtap_nl_msgs(const unsigned char* data, std::size_t len) : vtap_nl_span(data, len) {}
    // The next whole message; false at the end of the batch or once broken.
    bool next(vtap_nl_msg& m);
};

// One attribute: its type without the nested/byte-order flags, its value.
struct vtap_nl_attr {
    unsigned type = 0;
    const unsigned char* value = nullptr;
    std::size_t len = 0;
};

class vtap_nl_attrs : public vtap_nl_span {
public:
    vtap_nl_attrs(const unsigned char* data, std::size_t len) : vtap_nl_span(data, len) {}
    // The attributes after a fixed header of headerLen bytes at the start of
    // a message body (an ifinfomsg, an ifaddrmsg); broken at once when the
    // body is shorter than the header.
    static vtap_nl_attrs after(const vtap_nl_msg& m, std::size_t headerLen);
    // The next whole attribute; false at the end or once broken.
    bool next(vtap_nl_attr& a);
};

// An attribute's value as a 32-bit number in host order (at least 4 bytes).
bool vtap_nl_attr_u32(const vtap_nl_attr& a, std::uint32_t& out);

// The code of an NLMSG_ERROR message: 1 an acknowledgement (code 0), -1 with
// errno the kernel's error, or EPROTO when the message has no room for it.
int vtap_nl_error(const vtap_nl_msg& m);

// Reads one batch of the answer to a dump, handing each message other than
// its end and errors to onMessage (which gives 0 to go on, -1 with errno set
// to fail). 1 when the batch ends the answer (NLMSG_DONE or an
// acknowledgement), 0 when more is to come, -1 with errno the kernel's error,
// onMessage's, or EPROTO when the bytes do not hold together; the messages
// before the fault have been handed out.
template <class OnMessage>
int vtap_nl_dump_batch(const unsigned char* data, std::size_t len, OnMessage onMessage) {
    vtap_nl_msgs msgs(data, len);
    vtap_nl_msg m;
    while (msgs.next(m)) {
        if (m.type == NLMSG_DONE) return 1;
        if (m.type == NLMSG_ERROR) return vtap_nl_error(m);
        if (onMessage(m) < 0) return -1;
    }
    if (msgs.broken()) return errno = EPROTO, -1;
    return 0;
}
