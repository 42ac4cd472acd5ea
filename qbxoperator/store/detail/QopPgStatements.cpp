#include "QopPgStatements.h"

#include <functional>
#include <map>
#include <string_view>

#include "QopPgSchema.h"
#include "QopStoreConstants.h"

namespace qbxop {

namespace {

// Rows with their creator; the last column, the commit sequence, is read
// by the feed alone (other reads give 0 and skip the feed's table).
const char* const kPgRowColumns =
    "SELECT d.id, d.dkey, d.fprt, d.pnvk, d.putter, d.nonce, d.ctime, d.ttl, d.expiry, d.hidden, d.tlv, c.hostid,"
    " 0::int8 FROM qop_datum d JOIN qop_creator c ON c.hit = d.putter ";
const char* const kPgFeedRowColumns =
    "SELECT d.id, d.dkey, d.fprt, d.pnvk, d.putter, d.nonce, d.ctime, d.ttl, d.expiry, d.hidden, d.tlv, c.hostid,"
    " f.cseq FROM qop_feed f JOIN qop_datum d ON d.id = f.id JOIN qop_creator c ON c.hit = d.putter ";

std::vector<QopPgStatement> makeStatements() {
    const std::string rows = kPgRowColumns;
    const std::string lock = "SELECT pg_advisory_xact_lock(" + std::to_string(kPgLockSpace) + ", ";
    const std::string creatorNew = "SELECT CASE WHEN EXISTS (SELECT 1 FROM qop_creator WHERE hit = $1::bytea) THEN true ELSE ";
    return {
        {"load_key", rows + "WHERE d.dkey = $1::bytea ORDER BY d.id"},
        // Several keys' rows in one statement (one executor start-up, not
        // one per key), split by key at the node. Always sent between
        // seqscan_off and seqscan_on (qopPgLoadKeysCalls): its plan, kept once
        // made, rested on the key statistics, and those of a table's first
        // minutes (a few keys holding most of its rows) chose to read the
        // whole table at every run while it grew.
        {"load_keys", rows + "WHERE d.dkey = ANY($1::bytea[]) ORDER BY d.id"},
        {"seqscan_off", "SET enable_seqscan = off"},
        {"seqscan_on", "RESET enable_seqscan"},
        {"find_fp", rows + "WHERE d.fprt = $1::bytea"},
        {"feed", std::string(kPgFeedRowColumns) + "WHERE f.cseq > $1::int8 ORDER BY f.cseq LIMIT $2::int8"},
        {"feed_now", "SELECT coalesce(max(cseq), 0) FROM qop_feed"},
        // A node's own rows above its handled mark, by the node index. Rare
        // (a node taken over, or started again): planned at each run, so a
        // plan kept from an empty table never scans the whole one.
        {"rows_of_node", rows + "WHERE d.node = $1::bytea AND d.id > $2::int8 ORDER BY d.id LIMIT $3::int8", true},
        {"mark_handled", "UPDATE qop_node SET handled = GREATEST(handled, $2::int8) WHERE hit = $1::bytea"},
        // Pushes handed to other nodes, in their order, each node told on a
        // channel of its own.
        {"put_pushes",
         "INSERT INTO qop_push(node, target, ptype, fprt, unlinked) SELECT n, t, p, f, l <> 0 FROM unnest($1::bytea[],"
         " $2::bytea[], $3::int8[], $4::bytea[], $5::int8[]) WITH ORDINALITY u(n, t, p, f, l, o) ORDER BY o"},
        {"push_notify",
         "SELECT pg_notify('" + std::string(kPgPushChannelPrefix) +
             "' || encode(n, 'hex'), '') FROM (SELECT DISTINCT n FROM unnest($1::bytea[]) u(n)) s"},
        // A node's pushes read, each with its row; a push whose row is gone
        // comes back without it (an empty fingerprint). Removed by their ids,
        // in the transaction that keeps them elsewhere.
        {"read_pushes",
         "SELECT d.id, d.dkey, d.fprt, d.pnvk, d.putter, d.nonce, d.ctime, d.ttl, d.expiry, d.hidden, d.tlv,"
         " c.hostid, p.id, p.target, p.ptype, p.unlinked FROM qop_push p LEFT JOIN qop_datum d ON d.fprt = p.fprt"
         " LEFT JOIN qop_creator c ON c.hit = d.putter WHERE p.node = $1::bytea ORDER BY p.id LIMIT $2::int8"},
        {"drop_pushes", "DELETE FROM qop_push WHERE id = ANY($1::int8[])"},
        // Pushes owed until acknowledged: the latest version per datum.
        {"put_owed",
         "INSERT INTO qop_owed(node, target, ptype, ident, fprt) SELECT * FROM unnest($1::bytea[], $2::bytea[],"
         " $3::int8[], $4::bytea[], $5::bytea[]) ON CONFLICT (node, target, ptype, ident) DO UPDATE SET"
         " fprt = EXCLUDED.fprt"},
        {"drop_owed",
         "DELETE FROM qop_owed o USING unnest($1::bytea[], $2::bytea[], $3::int8[], $4::bytea[], $5::bytea[])"
         " u(n, t, p, i, f) WHERE o.node = u.n AND o.target = u.t AND o.ptype = u.p AND o.ident = u.i AND o.fprt = u.f"},
        {"prune_owed",
         "DELETE FROM qop_owed o WHERE o.node = $1::bytea AND NOT EXISTS (SELECT 1 FROM qop_datum d WHERE d.fprt = o.fprt)"},
        {"load_owed",
         "SELECT d.id, d.dkey, d.fprt, d.pnvk, d.putter, d.nonce, d.ctime, d.ttl, d.expiry, d.hidden, d.tlv,"
         " c.hostid, 0::int8, o.target, o.ptype, 0::int8 FROM qop_owed o JOIN qop_datum d ON d.fprt = o.fprt"
         " JOIN qop_creator c ON c.hit = d.putter WHERE o.node = $1::bytea ORDER BY d.id LIMIT $2::int8", true},
        {"count_putter", "SELECT coalesce(sum(n), 0)::int8 FROM qop_putter_rows WHERE putter = $1::bytea"},
        {"count_key", "SELECT count(*) FROM qop_datum WHERE dkey = $1::bytea"},
        // Each putter's count from its kept parts, in order.
        {"count_putters",
         "SELECT (SELECT coalesce(sum(n), 0)::int8 FROM qop_putter_rows WHERE putter = t.p)"
         " FROM unnest($1::bytea[]) WITH ORDINALITY t(p, o) ORDER BY t.o"},
        {"count_rows", "SELECT count(*) FROM qop_datum"},
        {"count_prefix", "SELECT count(DISTINCT dkey), count(*) FROM qop_datum WHERE dkey >= $1::bytea AND dkey < $2::bytea"},
        {"count_prefix_top", "SELECT count(DISTINCT dkey), count(*) FROM qop_datum WHERE dkey >= $1::bytea"},
        {"keys_prefix", "SELECT DISTINCT dkey FROM qop_datum WHERE dkey >= $1::bytea AND dkey < $2::bytea"},
        {"keys_prefix_top", "SELECT DISTINCT dkey FROM qop_datum WHERE dkey >= $1::bytea"},
        // The creator kept once per HIT and the row, in one statement: the
        // row's reference is checked at the statement's end, creator made.
        // A row saved with a node goes to no feed: the session's table of the
        // rows to stamp leaves it out.
        {"insert",
         "WITH c AS (INSERT INTO qop_creator(hit, hostid) VALUES($4::bytea, $11::bytea) ON CONFLICT (hit) DO NOTHING)"
         ", ins AS (INSERT INTO qop_datum(dkey, fprt, pnvk, putter, nonce, ctime, ttl, expiry, hidden, tlv, node)"
         " VALUES($1::bytea, $2::bytea, $3::int8, $4::bytea, $5::int8, $6::int8, $7::int8, $8::int8, $9::int8 <> 0,"
         " $10::bytea, NULLIF($12::bytea, ''::bytea)) RETURNING id, node)"
         ", tx AS (INSERT INTO pg_temp.qop_tx_rows(id) SELECT id FROM ins WHERE node IS NULL)"
         " SELECT id FROM ins"},
        // A batch's deferred rows in one statement, ids returned in their order.
        {"insert_many",
         "WITH t AS (SELECT * FROM unnest($1::bytea[], $2::bytea[], $3::int8[], $4::bytea[], $5::int8[], $6::int8[],"
         " $7::int8[], $8::int8[], $9::int8[], $10::bytea[], $11::bytea[], $12::bytea[]) WITH ORDINALITY"
         " t(dkey, fprt, pnvk, putter, nonce, ctime, ttl, expiry, hidden, tlv, hostid, node, o)),"
         " c AS (INSERT INTO qop_creator(hit, hostid) SELECT DISTINCT ON (putter) putter, hostid FROM t ORDER BY putter, o"
         " ON CONFLICT (hit) DO NOTHING)"
         ", ins AS (INSERT INTO qop_datum(dkey, fprt, pnvk, putter, nonce, ctime, ttl, expiry, hidden, tlv, node)"
         " SELECT dkey, fprt, pnvk, putter, nonce, ctime, ttl, expiry, hidden <> 0, tlv, NULLIF(node, ''::bytea)"
         " FROM t ORDER BY o RETURNING id, node)"
         ", tx AS (INSERT INTO pg_temp.qop_tx_rows(id) SELECT id FROM ins WHERE node IS NULL)"
         " SELECT id FROM ins"},
        {"delete", "DELETE FROM qop_datum WHERE id = $1::int8"},
        {"hide", "UPDATE qop_datum SET hidden = true WHERE id = $1::int8"},
        {"key_lock", "SELECT pg_advisory_xact_lock($1::int8)"},
        // The locks a group of saves asks for (see loadForSaves), one
        // statement for the keys and one for the new creators.
        {"group_try_locks",
         "SELECT pg_try_advisory_xact_lock(t.k) FROM unnest($1::int8[]) WITH ORDINALITY t(k, o) ORDER BY t.o"},
        {"group_creator_try_locks",
         "SELECT CASE WHEN EXISTS (SELECT 1 FROM qop_creator WHERE hit = t.h) THEN true ELSE pg_try_advisory_xact_lock(" +
             std::to_string(kPgLockCreatorSpace) +
             ", t.l::int4) END FROM unnest($1::bytea[], $2::int8[]) WITH ORDINALITY t(h, l, o) ORDER BY t.o"},
        {"key_try_lock", "SELECT pg_try_advisory_xact_lock($1::int8)"},
        // A putter without a creator row: its first row's insert would wait
        // for another batch's uncommitted one, so it is locked as a key is.
        {"creator_lock", creatorNew + "(SELECT true FROM pg_advisory_xact_lock(" + std::to_string(kPgLockCreatorSpace) +
                             ", $2::int8::int4)) END"},
        {"creator_try_lock", creatorNew + "pg_try_advisory_xact_lock(" + std::to_string(kPgLockCreatorSpace) +
                                 ", $2::int8::int4) END"},
        {"begin", "BEGIN"},
        {"commit", "COMMIT"},
        {"commit_lazily", "SET LOCAL synchronous_commit = off"},
        {"savepoint", "SAVEPOINT change"},
        {"savepoint_key", "SAVEPOINT keylock"},
        {"release_key", "RELEASE keylock"},
        {"release", "RELEASE change"},
        // The feed's stamp at commit (see commitTx): the lock, the numbers, the notification.
        {"feed_lock", lock + std::to_string(kPgLockFeed) + ")"},
        // Rows a later apply of the batch removed are left out.
        {"feed_stamp",
         "INSERT INTO qop_feed(cseq, id) SELECT nextval('qop_feed_seq'), s.id FROM (SELECT id FROM qop_datum"
         " WHERE id = ANY($1::int8[]) AND node IS NULL ORDER BY id) s",
         true},
        // The one row the transaction inserted, named by its id sequence
        // (this session's last value of it): no round trip for its id.
        {"feed_stamp_last",
         "INSERT INTO qop_feed(cseq, id) VALUES(nextval('qop_feed_seq'), currval(pg_get_serial_sequence('qop_datum',"
         " 'id')))"},
        // The same for every row the transaction inserted, as the session's
        // table of them (emptied at every commit) names them. Looked up by
        // id as a list: a temporary table has no statistics, and joined to
        // it the datum table was read whole into a hash at every commit.
        {"feed_stamp_tx",
         "INSERT INTO qop_feed(cseq, id) SELECT nextval('qop_feed_seq'), s.id FROM (SELECT id FROM qop_datum"
         " WHERE id = ANY(ARRAY(SELECT id FROM pg_temp.qop_tx_rows)) ORDER BY id) s",
         true},
        {"feed_notify", std::string("SELECT pg_notify('") + kPgFeedChannel + "', '')"},
        {"sweep_hidden",
         "DELETE FROM qop_datum d WHERE d.hidden AND EXISTS (SELECT 1 FROM qop_datum r WHERE r.nonce < 0 AND"
         " r.expiry <= $1::int8 AND r.dkey = d.dkey AND r.pnvk = d.pnvk)"},
        {"sweep_expired", "DELETE FROM qop_datum WHERE expiry <= $1::int8"},
        {"creator_guard", "SELECT pg_advisory_xact_lock_shared(" + std::to_string(kPgLockSpace) + ", " +
                              std::to_string(kPgLockCreators) + ")"},
        {"creators_try", "SELECT pg_try_advisory_xact_lock(" + std::to_string(kPgLockSpace) + ", " +
                             std::to_string(kPgLockCreators) + ")"},
        {"sweep_creators", "DELETE FROM qop_creator c WHERE NOT EXISTS (SELECT 1 FROM qop_datum d WHERE d.putter = c.hit)"},
        {"putter_rows_try", "SELECT pg_try_advisory_xact_lock(" + std::to_string(kPgLockSpace) + ", " +
                                std::to_string(kPgLockPutterRows) + ")"},
        // The parts of connections that ended, added to part 0; a pid in
        // use again keeps its part (its new connection adds to it).
        {"fold_putter_rows",
         "WITH gone AS (DELETE FROM qop_putter_rows r WHERE r.part <> 0 AND NOT EXISTS"
         " (SELECT 1 FROM pg_stat_activity a WHERE a.pid = r.part) RETURNING putter, n)"
         " INSERT INTO qop_putter_rows AS r(putter, part, n) SELECT putter, 0, sum(n)::int8 FROM gone"
         " GROUP BY putter ORDER BY putter ON CONFLICT (putter, part) DO UPDATE SET n = r.n + EXCLUDED.n"},
        {"drop_putter_rows", "DELETE FROM qop_putter_rows WHERE part = 0 AND n = 0"},
        {"lease_lock", lock + std::to_string(kPgLockLeases) + ")"},
        {"load_leases", "SELECT addr, hit, state, expiry, decliner FROM qop_lease ORDER BY addr"},
        {"lease_of_addr", "SELECT addr, hit, state, expiry, decliner FROM qop_lease WHERE addr = $1::int8"},
        {"lease_of_hit", "SELECT addr, hit, state, expiry, decliner FROM qop_lease WHERE hit = $1::bytea"},
        {"lease_delete", "DELETE FROM qop_lease WHERE addr = $1::int8 OR hit = $2::bytea"},
        {"lease_insert", "INSERT INTO qop_lease(addr, hit, state, expiry, decliner)"
                         " VALUES($1::int8, $2::bytea, $3::int8, $4::int8, $5::bytea)"},
        // The handled mark only rises; kHandledNow (-1) names the largest row
        // id given so far.
        {"put_node",
         "INSERT INTO qop_node(hit, address, udp_port, tcp_port, vip, seen, handled) VALUES($1::bytea, $2::bytea,"
         " $3::int8, $4::int8, $5::int8, $6::int8, CASE WHEN $7::int8 < 0 THEN coalesce(pg_sequence_last_value("
         "pg_get_serial_sequence('qop_datum', 'id')::regclass), 0) ELSE $7::int8 END) ON CONFLICT (hit) DO UPDATE"
         " SET address = EXCLUDED.address, udp_port = EXCLUDED.udp_port, tcp_port = EXCLUDED.tcp_port,"
         " vip = EXCLUDED.vip, seen = EXCLUDED.seen, handled = GREATEST(qop_node.handled, EXCLUDED.handled)"},
        {"load_nodes", "SELECT hit, address, udp_port, tcp_port, vip, seen, handled FROM qop_node ORDER BY hit"},
        {"remove_node", "DELETE FROM qop_node WHERE hit = $1::bytea"},
        {"clear_links", "DELETE FROM qop_link WHERE node = $1::bytea"},
        {"add_link", "INSERT INTO qop_link(machine, node) VALUES($1::bytea, $2::bytea) ON CONFLICT DO NOTHING"},
        {"load_links", "SELECT node FROM qop_link WHERE machine = $1::bytea ORDER BY node"},
        {"put_account",
         "INSERT INTO qop_account(name, email, key) VALUES($1::bytea, $2::bytea, $3::bytea) ON CONFLICT (name)"
         " DO UPDATE SET email = EXCLUDED.email, key = EXCLUDED.key"},
        {"load_account", "SELECT email, key FROM qop_account WHERE name = $1::bytea"},
        {"drop_tokens", "DELETE FROM qop_reset_token WHERE expiry <= $1::int8"},
        // The row's lock decides between two nodes issuing at once.
        {"issue_token",
         "INSERT INTO qop_reset_token AS t(account, digest, issued, expiry, used)"
         " VALUES($1::bytea, $2::bytea, $3::int8, $4::int8, false) ON CONFLICT (account) DO UPDATE SET"
         " digest = EXCLUDED.digest, issued = EXCLUDED.issued, expiry = EXCLUDED.expiry, used = false"
         " WHERE t.used OR t.expiry <= $3::int8 OR t.issued <= $3::int8 - $5::int8 RETURNING 1"},
        // Decided and used up in one statement: a second node's update of the
        // row waits for this one and then finds it used.
        {"redeem_token",
         "UPDATE qop_reset_token SET used = true WHERE account = $1::bytea AND digest = $2::bytea AND NOT used"
         " AND expiry > $3::int8 RETURNING 1"},
        {"drop_windows", "DELETE FROM qop_create_window WHERE start <= $1::int8 - $2::int8"},
        {"admit_create",
         "INSERT INTO qop_create_window AS w(client, start, n) SELECT $1::bytea, $2::int8, 1"
         " WHERE EXISTS (SELECT 1 FROM qop_create_window WHERE client = $1::bytea)"
         " OR (SELECT count(*) FROM qop_create_window) < $4::int8"
         " ON CONFLICT (client) DO UPDATE SET n = w.n + 1 WHERE w.n < $3::int8 RETURNING 1"},
    };
}

}  // namespace

const std::vector<QopPgStatement>& qopPgStatements() {
    static const std::vector<QopPgStatement> all = makeStatements();
    return all;
}

const std::string* qopPgTextOf(const char* name) {
    // Looked up by the name as it is, with no string made: every statement
    // sent asks. The stamp runs once a commit, so planning it each time
    // costs little.
    static const std::map<std::string, std::string, std::less<>> fresh = [] {
        std::map<std::string, std::string, std::less<>> m;
        for (const QopPgStatement& s : qopPgStatements())
            if (s.fresh) m.emplace(s.name, s.sql);
        return m;
    }();
    const auto it = fresh.find(std::string_view(name));
    return it == fresh.end() ? nullptr : &it->second;
}

std::string qopPgSessionSql() {
    // The session's table of the rows its open transaction inserted (see
    // feed_stamp_tx): temporary, never logged, emptied at every commit.
    // No JIT: the statements are short, and a plan estimated costly (as
    // estimates from a table's first minutes can be) compiled its
    // expressions at every run, costing more than the run itself.
    return "SET synchronous_commit = on; SET jit = off; SET lock_timeout = " + std::to_string(kPgLockTimeoutMs) +
           "; SET idle_in_transaction_session_timeout = " + std::to_string(kPgIdleInTransactionTimeoutMs) +
           "; CREATE TEMP TABLE qop_tx_rows(id bigint NOT NULL) ON COMMIT DELETE ROWS";
}

std::string qopPgSchemaLockSql() {
    return "SELECT pg_advisory_xact_lock(" + std::to_string(kPgLockSpace) + ", " + std::to_string(kPgLockSchema) + ")";
}

// FNV-1a: a collision only makes two keys wait for each other.
std::int64_t qopPgKeyLock(const std::string& key) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : key) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return static_cast<std::int64_t>(h);
}

// A collision only makes two new creators wait for each other.
std::int64_t qopPgCreatorLock(const std::string& hit) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(qopPgKeyLock(hit)));
}

QopRow qopPgRowAt(QopPgResult& r, int i) {
    QopRow row;
    row.id = r.i64(i, 0);
    row.key = r.bytes(i, 1);
    row.fingerprint = r.bytes(i, 2);
    row.pnvk = static_cast<std::uint32_t>(r.i64(i, 3));
    row.putter = r.bytes(i, 4);
    row.nonce = static_cast<std::int32_t>(r.i64(i, 5));
    row.ctimeUs = r.i64(i, 6);
    row.ttl = static_cast<std::int32_t>(r.i64(i, 7));
    row.expiryUs = r.i64(i, 8);
    row.hidden = r.i64(i, 9) != 0;
    row.datum = r.bytes(i, 10);
    row.creator = r.bytes(i, 11);
    return row;
}

bool qopPgReadRows(QopPgResult& r, std::vector<QopRow>& rows, std::string& error) {
    if (r.cols() != kPgRowColumnCount) {
        error = "read: unexpected columns from the server";
        return false;
    }
    std::vector<QopRow> got;
    for (int i = 0; i < r.rows(); ++i) got.push_back(qopPgRowAt(r, i));
    if (r.bad()) {
        error = "read: a value of unexpected size from the server";
        return false;
    }
    for (QopRow& row : got) rows.push_back(std::move(row));
    return true;
}

QopLease qopPgLeaseAt(QopPgResult& r, int i) {
    QopLease l;
    l.addr = static_cast<std::uint32_t>(r.i64(i, 0));
    l.hit = r.bytes(i, 1);
    l.state = static_cast<int>(r.i64(i, 2));
    l.expiryUs = r.i64(i, 3);
    l.decliner = r.bytes(i, 4);
    return l;
}

QopNodeEntry qopPgNodeAt(QopPgResult& r, int i) {
    QopNodeEntry n;
    n.hit = r.bytes(i, 0);
    n.address = r.bytes(i, 1);
    n.udpPort = static_cast<std::uint16_t>(r.i64(i, 2));
    n.tcpPort = static_cast<std::uint16_t>(r.i64(i, 3));
    n.vip = static_cast<std::uint32_t>(r.i64(i, 4));
    n.seenUs = r.i64(i, 5);
    n.handled = r.i64(i, 6);
    return n;
}

void qopPgChangeCalls(const QopChange& change, std::vector<QopPgCall>& calls) {
    for (std::int64_t id : change.remove) calls.push_back({"delete", false, {QopPgParam::i64(id)}});
    for (std::int64_t id : change.hide) calls.push_back({"hide", false, {QopPgParam::i64(id)}});
    if (!change.insert) return;
    // The creator this row names stays while the transaction is open.
    calls.push_back({"creator_guard", false, {}});
    qopPgInsertCall({*change.insert}, calls);
}

void qopPgInsertCall(const std::vector<QopRow>& rows, std::vector<QopPgCall>& calls) {
    using P = QopPgParam;
    if (rows.empty()) return;
    if (rows.size() == 1) {
        const QopRow& r = rows.front();
        calls.push_back({"insert",
                         true,
                         {P::bytes(r.key), P::bytes(r.fingerprint), P::i64(r.pnvk), P::bytes(r.putter), P::i64(r.nonce),
                          P::i64(r.ctimeUs), P::i64(r.ttl), P::i64(r.expiryUs), P::i64(r.hidden ? 1 : 0),
                          P::bytes(r.datum), P::bytes(r.creator), P::bytes(r.node)}});
        return;
    }
    std::vector<std::string> keys, fps, putters, datums, creators, nodes;
    std::vector<std::int64_t> pnvks, nonces, ctimes, ttls, expiries, hidden;
    for (const QopRow& r : rows) {
        keys.push_back(r.key);
        fps.push_back(r.fingerprint);
        pnvks.push_back(r.pnvk);
        putters.push_back(r.putter);
        nonces.push_back(r.nonce);
        ctimes.push_back(r.ctimeUs);
        ttls.push_back(r.ttl);
        expiries.push_back(r.expiryUs);
        hidden.push_back(r.hidden ? 1 : 0);
        datums.push_back(r.datum);
        creators.push_back(r.creator);
        nodes.push_back(r.node);
    }
    calls.push_back({"insert_many",
                     true,
                     {P::byteas(keys), P::byteas(fps), P::ids(pnvks), P::byteas(putters), P::ids(nonces), P::ids(ctimes),
                      P::ids(ttls), P::ids(expiries), P::ids(hidden), P::byteas(datums), P::byteas(creators),
                      P::byteas(nodes)}});
}

std::size_t qopPgLoadKeysCalls(const std::vector<std::string>& keys, std::vector<QopPgCall>& calls) {
    // The plan is made with sequential scans priced out, whatever the
    // statistics say then: an index probe per key is never much worse, a
    // scan of the table can be thousands of times worse. The setting lasts
    // for this statement alone (an error rolls it back with the rest).
    calls.push_back({"seqscan_off", false, {}});
    const std::size_t rowsAt = calls.size();
    calls.push_back({"load_keys", false, {QopPgParam::byteas(keys)}});
    calls.push_back({"seqscan_on", false, {}});
    return rowsAt;
}

}  // namespace qbxop
