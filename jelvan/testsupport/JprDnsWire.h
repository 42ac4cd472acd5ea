#pragma once
// Test support: DNS messages as bytes (RFC 1035 section 4), to feed the DNS
// client's parser and to answer from an in-memory zone: a header, one
// question, then resource records written by the caller.
#include <cstdint>
#include <string>
#include <vector>

#include "JprBytes.h"

namespace jelvan {
namespace testsupport {

class JprDnsWire {
public:
    // Header with the given counts, then the question (name, type, class IN).
    JprDnsWire(const std::string& qname, std::uint16_t qtype, std::uint16_t an, std::uint16_t ns = 0,
               std::uint16_t ar = 0) {
        w.u16(0x1234);
        w.u16(0x8580);  // response, authoritative, recursion desired and available
        w.u16(1);
        w.u16(an);
        w.u16(ns);
        w.u16(ar);
        name(qname);
        w.u16(qtype);
        w.u16(1);
    }

    // An uncompressed name; "" is the root.
    JprDnsWire& name(const std::string& n) {
        std::size_t start = 0;
        while (start < n.size()) {
            std::size_t dot = n.find('.', start);
            if (dot == std::string::npos) dot = n.size();
            w.u8(static_cast<std::uint8_t>(dot - start));
            w.bytes(n.data() + start, dot - start);
            start = dot + 1;
        }
        w.u8(0);
        return *this;
    }
    // A compression pointer to offset.
    JprDnsWire& pointer(std::uint16_t offset) {
        w.u16(static_cast<std::uint16_t>(0xC000 | offset));
        return *this;
    }
    // Owner name, type, class IN, TTL and the data length (then write the data).
    JprDnsWire& rrHead(const std::string& owner, std::uint16_t type, std::uint16_t rdlen, std::uint32_t ttl = 300) {
        name(owner);
        return rrTail(type, rdlen, ttl);
    }
    // The fixed part after an owner name written by hand.
    JprDnsWire& rrTail(std::uint16_t type, std::uint16_t rdlen, std::uint32_t ttl = 300) {
        w.u16(type);
        w.u16(1);
        w.u32(ttl);
        w.u16(rdlen);
        return *this;
    }
    JprDnsWire& a(const std::string& owner, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                  std::uint32_t ttl = 300) {
        rrHead(owner, 1, 4, ttl);
        w.u8(b0);
        w.u8(b1);
        w.u8(b2);
        w.u8(b3);
        return *this;
    }
    JprDnsWire& cname(const std::string& owner, const std::string& target, std::uint32_t ttl = 300) {
        rrHead(owner, 5, static_cast<std::uint16_t>(wireLen(target)), ttl);
        return name(target);
    }
    JprDnsWire& raw(const std::string& bytes) {
        w.bytes(bytes);
        return *this;
    }
    JprDnsWire& u8(std::uint8_t v) {
        w.u8(v);
        return *this;
    }
    JprDnsWire& u16(std::uint16_t v) {
        w.u16(v);
        return *this;
    }

    static std::size_t wireLen(const std::string& n) { return n.empty() ? 1 : n.size() + 2; }
    std::size_t size() const { return w.size(); }
    const std::string& str() const { return w.str(); }
    const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(w.str().data()); }
    // Offset of the question name (always 12).
    static constexpr std::uint16_t kQName = 12;

private:
    JprByteWriter w;
};

}  // namespace testsupport
}  // namespace jelvan
