#pragma once
// The operator node's DHCP server for the VIFs of its network (RFC 2131
// server side). Clients reach it through the overlay: their broadcasts come
// as DATA sacks with the client's HIT in chaddr, and each answer goes back
// as a DATA sack to that HIT. Runs on its owner's thread ("PIF Facade" in
// the node); time is passed in (network time, as the leases are stored).
//
//   frame from HIT h -> read within its bounds -> chaddr must be h (a machine
//   asks for itself only) -> one decision:
//     DISCOVER  OFFER of h's own address (while nobody else took it), else
//               the address it asks for when free, else the lowest never
//               used, else the one expired longest; held kDhcpOfferHoldSec
//     REQUEST   ACK when the address is h's (selected with our identifier,
//               init-reboot, renewal or rebinding), NAK otherwise; silence
//               when h selected another server
//     DECLINE   the address leaves h and the pool for kDhcpDeclineHoldSec;
//               h keeps at most kDhcpDeclinesPerHit out (its oldest goes
//               back first), so one machine never drains the pool
//     RELEASE   h's lease ends now; h keeps its claim while nobody takes it
//     INFORM    ACK without an address: the server identifier and the mask
//   Every change is in the store before the answer leaves; one address per
//   HIT and one HIT per address, here and in the store. A malformed or
//   refused frame is a logged drop (limited per sender), never an answer.
//
// Several nodes over one shared store (setShared): each node is a server of
// its own identifier (its VIP, held in the lease table by the node's HIT so
// that nobody leases it), every decision starts from the leases as the
// store has them now, and every write is a compare-and-set against the row
// it was decided on (QopLeaseStore::claimLease): when another node wrote first,
// the leases are read again and the message decided again, so two nodes
// never give one address to two HITs. A client that broadcast to every
// node gets the same address offered by each (its own row) and keeps the
// lease of the server it selected; the others stay silent.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "QopDhcpFrame.h"
#include "QopLeaseStore.h"
#include "QopVipPool.h"

namespace qbxop {

class QopDhcpServer {
public:
    // The outcome of one client message.
    struct Decision {
        bool answered = false;
        QopDhcpAnswer answer;
        std::string why;  // without an answer: why not
    };

    // serverHit: the node's 16-byte HIT; the first 6 bytes are its MAC, as
    // the daemons' switches make a MAC of a HIT.
    // serverVip: this server's identifier (0: the pool's first address, the
    // VIP of a network's first node).
    QopDhcpServer(const QopLeaseStore::Ptr& store, const QopVipPool& pool, const std::string& serverHit,
                  std::uint32_t serverVip = 0);
    // Over a store that other nodes write too: leases read at each message,
    // written by compare-and-set.
    void setShared(bool shared) { mShared = shared; }

    // Reads the leases of the store; false with the store's error.
    bool open(std::string& message);

    // One frame of a DATA sack from senderHit (16 bytes): the answer frame
    // to send back to senderHit, or empty when none is due.
    std::vector<std::uint8_t> handleFrame(const std::uint8_t* frame, std::size_t size, const std::string& senderHit,
                                          std::int64_t nowUs);
    // The decision on one message read from a frame whose chaddr is the
    // sender's HIT.
    Decision decide(const QopDhcpRequest& request, std::int64_t nowUs);

    const QopVipPool& pool() const { return mPool; }
    std::uint32_t serverVip() const { return mServerVip; }
    // The lease row of a HIT or of an address; null when there is none.
    const QopLease* leaseOfHit(const std::string& hit) const;
    const QopLease* leaseOfAddr(std::uint32_t addr) const;

private:
    Decision discover(const QopDhcpRequest& r, std::int64_t nowUs);
    Decision request(const QopDhcpRequest& r, std::int64_t nowUs);
    Decision decideOnce(const QopDhcpRequest& r, std::int64_t nowUs);
    Decision decline(const QopDhcpRequest& r, std::int64_t nowUs);
    Decision release(const QopDhcpRequest& r, std::int64_t nowUs);
    Decision inform(const QopDhcpRequest& r);
    // The declined addresses that hit keeps out of the pool now, the
    // oldest decline first.
    std::vector<QopLease> declinesHeldBy(const std::string& hit, std::int64_t nowUs) const;
    // The address to offer hit; 0 when the pool has none.
    std::uint32_t pick(const std::string& hit, const QopDhcpRequest& r, std::int64_t nowUs) const;
    // Writes the row to the store, then here; false (logged) when the store
    // refused it, and false with mConflict set when another node changed
    // the address's row since it was read.
    bool put(const QopLease& lease);
    Decision answer(std::uint8_t type, std::uint32_t yiaddr, std::uint32_t ciaddr, std::uint32_t leaseSec) const;
    static Decision silent(const std::string& why);

    QopLeaseStore::Ptr mStore;
    QopVipPool mPool;
    std::uint32_t mServerVip = 0;
    bool mShared = false;
    bool mConflict = false;
    std::uint8_t mMac[6];
    std::map<std::uint32_t, QopLease> mByAddr;
    std::map<std::string, std::uint32_t> mByHit;
};

}  // namespace qbxop
