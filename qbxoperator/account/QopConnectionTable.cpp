/*
 * Keeps the live connections in an accept-ordered list, with an id index of iterators into it and
 * counters per address and per prefix. Admission checks the address's cap, then the prefix's, then
 * the total, evicting at most one idle connection. Admission and erase change the list, index and
 * counters together, so the counters match the list between calls.
 */
#include "QopConnectionTable.h"

#include <boost/asio/ip/address.hpp>

namespace qbxop {

std::string QopConnectionTable::prefixOf(const std::string& client) {
    boost::system::error_code ec;
    const auto a = boost::asio::ip::make_address(client, ec);
    if (ec || !a.is_v4()) return client;
    const std::uint32_t net = a.to_v4().to_uint() & 0xFFFFFF00u;
    return boost::asio::ip::address_v4(net).to_string() + "/24";
}

int QopConnectionTable::openFrom(const std::string& client) const {
    const auto it = mPerClient.find(client);
    return it == mPerClient.end() ? 0 : it->second;
}

QopConnectionTable::Order::iterator QopConnectionTable::victim(const std::string& prefix) {
    // Oldest first, so a tie goes to the oldest.
    Order::iterator best = mOrder.end();
    std::pair<int, int> bestScore{0, 0};
    for (auto it = mOrder.begin(); it != mOrder.end(); ++it) {
        if (!it->idle || (!prefix.empty() && it->prefix != prefix)) continue;
        // Pairs compare by prefix count first, then address count. With no prefix given, an
        // address holding 2 in a prefix of 9 outranks one holding 3 in a prefix of 5.
        const std::pair<int, int> score{prefix.empty() ? mPerPrefix[it->prefix] : 0, mPerClient[it->client]};
        if (best == mOrder.end() || score > bestScore) {
            best = it;
            bestScore = score;
        }
    }
    return best;
}

void QopConnectionTable::erase(Order::iterator it) {
    // A counter that reaches zero leaves its map, so past addresses take no memory.
    auto drop = [](std::map<std::string, int>& counts, const std::string& key) {
        const auto c = counts.find(key);
        if (c != counts.end() && --c->second <= 0) counts.erase(c);
    };
    drop(mPerClient, it->client);
    drop(mPerPrefix, it->prefix);
    mConns.erase(it->id);
    // Last, because the drops and the index removal read strings and the id from this node.
    mOrder.erase(it);
}

QopConnectionTable::Decision QopConnectionTable::admit(const std::string& client) {
    Decision d;
    if (openFrom(client) >= mLimits.perClient) {
        d.verdict = Verdict::kClientFull;
        return d;
    }
    const std::string prefix = prefixOf(client);
    const auto inPrefix = mPerPrefix.find(prefix);
    Order::iterator room = mOrder.end();
    if (inPrefix != mPerPrefix.end() && inPrefix->second >= mLimits.perPrefix) {
        room = victim(prefix);
        // The verdict is still the default kFull here.
        if (room == mOrder.end()) return d;
    } else if (open() >= mLimits.total) {
        room = victim(std::string());
        if (room == mOrder.end()) return d;
    }
    if (room != mOrder.end()) {
        // Copied out before erase destroys the node.
        d.evicted = room->id;
        d.evictedClient = room->client;
        erase(room);
    }
    d.verdict = Verdict::kAdmit;
    // Ids start at 1, which leaves 0 free to mean no eviction.
    d.id = ++mNextId;
    mOrder.push_back(Conn{d.id, client, prefix, true});
    mConns.emplace(d.id, std::prev(mOrder.end()));
    ++mPerClient[client];
    ++mPerPrefix[prefix];
    return d;
}

void QopConnectionTable::setBusy(std::uint64_t id) {
    const auto it = mConns.find(id);
    // Nothing sets idle again, so the connection can't be evicted from here on, yet it counts
    // toward the caps until removed.
    if (it != mConns.end()) it->second->idle = false;
}

void QopConnectionTable::remove(std::uint64_t id) {
    const auto it = mConns.find(id);
    if (it != mConns.end()) erase(it->second);
}

}  // namespace qbxop
