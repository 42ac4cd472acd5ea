#pragma once
// The account service's numbers, each with its reason.
#include <cstddef>
#include <cstdint>

namespace qbxop {

// The port the service listens on unless init is told another.
constexpr std::uint16_t kDefaultAccountPort = 8443;
// A request is a short form: anything bigger is not from our client.
constexpr std::size_t kMaxBodyBytes = 4096;
constexpr std::size_t kMaxHeaderBytes = 8192;
constexpr std::size_t kMaxHeaderFields = 40;
// The longest form has five fields; a few more are refused as such.
constexpr std::size_t kMaxFormFields = 8;
constexpr std::size_t kMaxFieldNameBytes = 16;
constexpr std::size_t kMaxFieldValueBytes = 256;
constexpr std::size_t kMaxEmailBytes = 254;
// A password longer than this is no password a person types.
constexpr std::size_t kMaxPasswordBytes = 128;
// Each step of a connection has its own deadline, so a silent client, or
// one that stops half-way through its TLS hello or request head, holds a
// slot a few seconds only. A client's handshake and its short request take
// milliseconds, a slow link's a second or so.
constexpr int kHandshakeTimeoutSec = 5;  // from accept to the end of the TLS handshake
constexpr int kRequestTimeoutSec = 5;    // from there to the whole request read (head and body)
constexpr int kAnswerTimeoutSec = 5;     // the answer written, once the request was handled
// Connections held at once. An idle one (accepted, nothing read yet) is a
// socket and a few hundred bytes: its TLS state is made only when its
// client's first bytes arrive. When all are held, the oldest idle one is
// closed to make room; only when none is idle is a new one closed at accept.
// Well below the 1024 descriptors a process gets by default.
constexpr int kMaxConnections = 512;
// Connections held at once from one network (an IPv4 /24): a few hosts of
// one network holding theirs leave the rest to other networks; within a
// full one, the oldest idle connection makes room for a new one.
constexpr int kMaxConnectionsPerPrefix = 64;
// Connections served at once to one client address. A client sends one
// request at a time (the GUI's one web thread); a few more leave room for
// people behind one NAT. Well below kMaxConnections, so that one address
// holding connections open leaves the service to everyone else.
constexpr int kMaxConnectionsPerClient = 8;
// Over several nodes each takes its share of that, rounded up (a client
// talks to one node at a time: the next only when one does not answer).
constexpr int qopConnectionsPerClientOfNode(int nodes) {
    return nodes <= 1 ? kMaxConnectionsPerClient : (kMaxConnectionsPerClient + nodes - 1) / nodes;
}
// Accounts made from one client address: a person makes one or two; a
// script making hundreds costs a key pair each on the store's thread.
constexpr int kCreatesPerClient = 10;
constexpr std::int64_t kCreateWindowMs = 10LL * 60 * 1000;
constexpr std::size_t kMaxLimitedClients = 4096;
// Reset tokens: 128 random bits, valid half an hour, one per account (the
// store keeps one row per account at most; expired ones go).
constexpr std::size_t kResetTokenBytes = 16;
constexpr std::int64_t kResetTokenLifeMs = 30LL * 60 * 1000;
// At most one reset mail per account this often, so repeated requests
// cannot fill the spool or a user's mailbox.
constexpr std::int64_t kResetMailGapMs = 60LL * 1000;
// A withdrawn password record stays hidden this long (the daemons' own
// removals of key datums last as long).
constexpr std::uint32_t kPrivKeyRemovalTtlSec = 172800;
// The service's own certificate authority and server certificate.
constexpr unsigned kAccountCaDays = 3650;
constexpr unsigned kAccountServerCertDays = 825;

}  // namespace qbxop
