#pragma once
// The own DNS client: one query through the platform resolver (res_query,
// platform/JnsResQuery_linux.cpp), then the whole answer parsed here as plain
// bytes. Every read is bounded by the record's data length and by the end of
// what was received (at most 3200 bytes); compression pointers must point
// before the name they continue, so a loop cannot run. A record that cannot
// be built is logged and left out; a record whose extent runs past the end
// ends the walk.
//
// All calls are synchronous and block the caller (the join facade's thread);
// there is no state of its own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "JnsRecord.h"

namespace jelvan {

class JnsResolver {
public:
    using RecQList = JnsRecordBase::QList;
    using RecQListPtr = JnsRecordBase::QListPtr;

    // Sends the question (class IN) and appends every record it can build
    // from the answer, authority records excepted: the number appended,
    // -1 when the resolver fails, -2 when the question cannot be skipped.
    static int query(const JnsRecordBase& question, RecQList& out);
    // The records of the question's type whose owner is the question's name
    // (byte for byte), in answer order; empty pointer when query fails.
    static RecQListPtr lookupQ(const JnsRecordBase& question);

    // query's walk over an answer of len bytes already received.
    static int parseAnswer(const JnsRecordBase& question, const std::uint8_t* msg, std::size_t len, RecQList& out);
    // lookupQ's choice from query's records.
    static RecQListPtr filterQ(const JnsRecordBase& question, const RecQList& records);

    // The record at rr (inside [msg, msgEnd)), or empty; rrLen is its total
    // length, 0 when its extent does not fit the message.
    static JnsRecordBase::Ptr create_RR(const std::uint8_t* msg, const std::uint8_t* msgEnd, const std::uint8_t* rr,
                                        int& rrLen);
    // The record's header fields and data; returns its total length, or 0
    // (type 0, no data) when its name, fixed part or data runs past msgEnd.
    static int parse_RR(const std::uint8_t* rr, const std::uint8_t* msgEnd, int& type, int& cls, std::uint32_t& ttl,
                        int& dataLen, const std::uint8_t*& data);

    // The name at msg + off as text (labels joined by '.', no trailing dot,
    // special characters escaped as the resolver library does); returns the
    // bytes it takes in place, or -1 when it is malformed.
    static int expandName(const std::uint8_t* msg, std::size_t msgLen, std::size_t off, std::string& out);
    // The bytes the name at msg + off takes in place, or -1.
    static int skipName(const std::uint8_t* msg, std::size_t msgLen, std::size_t off);
};

}  // namespace jelvan
