#pragma once
// The shared store's schema on PostgreSQL and its versions. The version is
// the one row of qop_meta; open() brings an older database up step by step
// in one transaction (kPgSchemaSteps[v] makes version v + 1 of version v)
// and refuses a later one. All integers are bigint, all bytes bytea: the
// store binds them as 8-byte integers and raw bytes.
#include <cstdint>

namespace qbxop {

// The version this program writes and reads.
constexpr std::int64_t kPgSchemaVersion = 7;

// The space of the store's two-key advisory locks ("QBX1"; a lock of one
// 64-bit key, the per-key save lock, never meets them), and its locks.
constexpr std::int32_t kPgLockSpace = 0x51425831;
constexpr std::int32_t kPgLockSchema = 1;  // creation and upgrade of the schema
constexpr std::int32_t kPgLockFeed = 2;    // the commit sequence of the change feed
constexpr std::int32_t kPgLockLeases = 3;  // every lease write of every node
// Held shared by every transaction that inserts a datum, taken (never
// waited for) by the sweep of creators without rows.
constexpr std::int32_t kPgLockCreators = 4;
// Held (never waited for) by the sweep that folds the putter counts of
// ended connections.
constexpr std::int32_t kPgLockPutterRows = 5;
// The two-key locks of putters whose first row is being saved ("QBX2", the
// putter's 32-bit hash): held to the end of the batch, like a key's lock.
constexpr std::int32_t kPgLockCreatorSpace = 0x51425832;

// The channel committing transactions NOTIFY when they inserted rows.
constexpr const char* kPgFeedChannel = "qop_feed";
// A node's pushes are notified on this prefix and its HIT in hexadecimal.
constexpr const char* kPgPushChannelPrefix = "qop_push_";

// Made with the first version, before its step.
constexpr const char* kPgMetaSchema =
    "CREATE TABLE qop_meta(one boolean PRIMARY KEY DEFAULT true CHECK (one), version bigint NOT NULL);"
    "INSERT INTO qop_meta(version) VALUES(0);";

constexpr const char* kPgSchemaSteps[kPgSchemaVersion] = {
    // 1: datums and their creators (kept once per HIT; a row may not name a
    // creator that is gone), the DHCP leases, the node registry and the
    // machines' links, and the feed's commit sequence (cseq, NULL until the
    // commit of the row's transaction stamps it).
    "CREATE TABLE qop_creator(hit bytea PRIMARY KEY, hostid bytea NOT NULL);"
    "CREATE TABLE qop_datum(id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, dkey bytea NOT NULL,"
    " fprt bytea NOT NULL UNIQUE, pnvk bigint NOT NULL, putter bytea NOT NULL REFERENCES qop_creator(hit),"
    " nonce bigint NOT NULL, ctime bigint NOT NULL, ttl bigint NOT NULL, expiry bigint NOT NULL,"
    " hidden boolean NOT NULL DEFAULT false, tlv bytea NOT NULL, cseq bigint UNIQUE);"
    "CREATE INDEX qop_datum_key ON qop_datum(dkey);"
    "CREATE INDEX qop_datum_putter ON qop_datum(putter);"
    "CREATE INDEX qop_datum_expiry ON qop_datum(expiry);"
    "CREATE SEQUENCE qop_feed_seq;"
    "CREATE TABLE qop_lease(addr bigint PRIMARY KEY, hit bytea UNIQUE, state bigint NOT NULL, expiry bigint NOT NULL);"
    "CREATE TABLE qop_node(hit bytea PRIMARY KEY, address bytea NOT NULL, udp_port bigint NOT NULL,"
    " tcp_port bigint NOT NULL, vip bigint NOT NULL, seen bigint NOT NULL);"
    "CREATE TABLE qop_link(machine bytea NOT NULL, node bytea NOT NULL, PRIMARY KEY(machine, node));"
    "CREATE INDEX qop_link_node ON qop_link(node);",
    // 2: the commit sequence in a table of its own, a row inserted at the
    // commit: stamping the datum's row wrote a second version of it and of
    // every one of its index entries. A feed row goes with its datum. Room
    // left in the datum's pages for the hide's update of a row in place.
    "CREATE TABLE qop_feed(cseq bigint PRIMARY KEY,"
    " id bigint NOT NULL UNIQUE REFERENCES qop_datum(id) ON DELETE CASCADE);"
    "INSERT INTO qop_feed(cseq, id) SELECT cseq, id FROM qop_datum WHERE cseq IS NOT NULL;"
    "ALTER TABLE qop_datum DROP COLUMN cseq;"
    "ALTER TABLE qop_datum SET (fillfactor = 90);"
    // The row's creator is made in the insert's own statement, and the
    // sweep of creators keeps clear of inserting transactions by the
    // creators' lock: the reference's check, a row lock of the creator
    // taken by every insert, guarded nothing more.
    "ALTER TABLE qop_datum DROP CONSTRAINT qop_datum_putter_fkey;",
    // 3: each putter's row count kept beside the rows, for the putter quota
    // of every save: counting the putter's rows walked all of them (and
    // their heap pages, until a vacuum), a cost that grew with the putter.
    // Each connection adds to a part of its own (its backend's pid), so two
    // nodes never wait for each other's counts; the sweep folds the parts
    // of ended connections into part 0. Kept by the datum table's own
    // triggers, once per statement, so no write can miss it.
    "CREATE TABLE qop_putter_rows(putter bytea NOT NULL, part bigint NOT NULL, n bigint NOT NULL,"
    " PRIMARY KEY(putter, part));"
    "INSERT INTO qop_putter_rows(putter, part, n) SELECT putter, 0, count(*) FROM qop_datum GROUP BY putter;"
    "CREATE FUNCTION qop_putter_rows_in() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN"
    " INSERT INTO qop_putter_rows AS r(putter, part, n) SELECT putter, pg_backend_pid(), count(*) FROM qop_new"
    " GROUP BY putter ORDER BY putter ON CONFLICT (putter, part) DO UPDATE SET n = r.n + EXCLUDED.n;"
    " RETURN NULL; END$$;"
    "CREATE FUNCTION qop_putter_rows_out() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN"
    " INSERT INTO qop_putter_rows AS r(putter, part, n) SELECT putter, pg_backend_pid(), -count(*) FROM qop_old"
    " GROUP BY putter ORDER BY putter ON CONFLICT (putter, part) DO UPDATE SET n = r.n + EXCLUDED.n;"
    " RETURN NULL; END$$;"
    "CREATE TRIGGER qop_datum_in AFTER INSERT ON qop_datum REFERENCING NEW TABLE AS qop_new"
    " FOR EACH STATEMENT EXECUTE FUNCTION qop_putter_rows_in();"
    "CREATE TRIGGER qop_datum_out AFTER DELETE ON qop_datum REFERENCING OLD TABLE AS qop_old"
    " FOR EACH STATEMENT EXECUTE FUNCTION qop_putter_rows_out();",
    // 4: the HIT that declined a declined address, so that what one client
    // keeps out of the pool is bounded over every node.
    "ALTER TABLE qop_lease ADD COLUMN decliner bytea;",
    // 5: the account service on every node: what a password reset needs of
    // an account, the reset tokens (a digest, never the token; used marks
    // one redeemed) and each client address's window of accounts made.
    "CREATE TABLE qop_account(name bytea PRIMARY KEY, email bytea NOT NULL, key bytea NOT NULL);"
    "CREATE TABLE qop_reset_token(account bytea PRIMARY KEY, digest bytea NOT NULL, issued bigint NOT NULL,"
    " expiry bigint NOT NULL, used boolean NOT NULL);"
    "CREATE TABLE qop_create_window(client bytea PRIMARY KEY, start bigint NOT NULL, n bigint NOT NULL);",
    // 6: each change read once. A row a node saved names the node, which
    // works out its pushes from memory after the commit: it takes no feed
    // row, and every node no longer reads it. Found by the node index when
    // the node died first, above its handled mark in the registry. The
    // pushes to machines another node owns go to that node as push rows.
    "ALTER TABLE qop_datum ADD COLUMN node bytea;"
    "CREATE INDEX qop_datum_node ON qop_datum(node, id);"
    "ALTER TABLE qop_node ADD COLUMN handled bigint NOT NULL DEFAULT 0;"
    "CREATE TABLE qop_push(id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, node bytea NOT NULL,"
    " target bytea NOT NULL, ptype bigint NOT NULL, fprt bytea NOT NULL, unlinked boolean NOT NULL);"
    "CREATE INDEX qop_push_node ON qop_push(node, id);",
    // 7: the pushes each node owes, kept until their machine acknowledges
    // them (the latest version of a datum per machine): a node started
    // again, or the one that takes a dead node over, still pushes them.
    "CREATE TABLE qop_owed(node bytea NOT NULL, target bytea NOT NULL, ptype bigint NOT NULL, ident bytea NOT NULL,"
    " fprt bytea NOT NULL, PRIMARY KEY(node, target, ptype, ident));",
};

}  // namespace qbxop
