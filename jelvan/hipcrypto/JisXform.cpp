/*
 * Seals and opens protected sack bodies with the suite and keys held in an association's key
 * vault. Both directions start from sackState(), which keys a cipher and MAC once and leaves them
 * in the vault. Sealing works out the padded length, then under the vault's seal lock writes
 * header and IV, encrypts payload and trailer, and computes the ICV last. Opening checks sizes,
 * the replay window if asked, the ICV, then decrypts, and moves the window at the very end. The
 * vector-returning forms size a buffer and go through sealInto() or open(); sealMany() applies the
 * sealing steps to batches.
 */
#include "JisXform.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "JhcRandom.h"
#include "JhcSuites.h"
#include "JisReplayWindow.h"
#include "JprCrypto.h"
#include "JprLog.h"
#include "crypto/JhcSackCryptoAdapter.h"

namespace jelvan {

// One direction's kept state: the keyed cipher and MAC, and for the inbound
// direction the receive window.
struct JisSackState {
    std::unique_ptr<jhccrypto::SackDir> dir;
    // Kept beside the keys, so a newly keyed state starts with an empty window that accepts
    // whatever number comes first. Only open() uses it; in the outbound state it stays unused.
    JisReplayWindow window;
};

// Defined here because delete needs the complete type to destroy the cipher and MAC contexts, and
// JisSackState is complete only after the definition above.
void JisSackStateFree::operator()(JisSackState* state) const { delete state; }

namespace {

// Holds the last number handed out, not the next one, since get_next_EspSeqNo() increments before
// it returns.
std::atomic<std::uint32_t> lsTmpEspSeqNo{kEspSeqFirstMinusOne};

// The largest trailer: a whole block of padding (16), pad length, next header.
constexpr std::size_t kMaxTrailerBytes = 18;

// Network byte order: 0x01020304 is stored as 01 02 03 04.
void putU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t getU32(const std::uint8_t* p) {
    // The casts come before the shifts because a plain byte promotes to signed int, where a first
    // byte of 0x80 or more would be shifted into the sign bit.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

jhccrypto::SackDir::Cipher cipherOf(JhcCipher c) {
    switch (c) {
        case JhcCipher::Aes128:
            return jhccrypto::SackDir::Cipher::Aes128Cbc;
        case JhcCipher::Des3:
            return jhccrypto::SackDir::Cipher::DesEde3Cbc;
        case JhcCipher::Blowfish:
            return jhccrypto::SackDir::Cipher::BlowfishCbc;
        case JhcCipher::None:
            break;
    }
    // Reached for a suite without a cipher, whose bodies carry an ICV but are not encrypted.
    return jhccrypto::SackDir::Cipher::None;
}

// The result runs from 1 to blockBytes and makes payload, padding and the two trailer bytes whole
// blocks. With 16-byte blocks, 13 payload bytes get 1 byte of padding (13 + 1 + 2 = 16), while 14
// get 16 (14 + 16 + 2 = 32).
std::size_t padFor(const JhcSuiteInfo& s, std::size_t payloadLen) {
    return s.blockBytes - ((payloadLen + 2) % s.blockBytes);
}

// Writes 1, 2, ..., pad, the pad length and the next header at out.
void writeTrailer(std::uint8_t* out, std::size_t pad) {
    // A pad of 3 yields the bytes 01 02 03 03 42. The caller must provide pad + 2 bytes of room.
    for (std::size_t i = 0; i < pad; ++i) out[i] = static_cast<std::uint8_t>(i + 1);
    out[pad] = static_cast<std::uint8_t>(pad);
    out[pad + 1] = JisXform::kNextHeader;
}

}  // namespace

// The atomic increment gives concurrent callers different numbers and wraps from 2^32 - 1 to 0,
// which JisReplayWindow follows. A number drawn for a sack that then fails to seal is simply lost;
// the receiver's window tolerates gaps.
std::uint32_t JisXform::get_next_EspSeqNo() { return ++lsTmpEspSeqNo; }

// Must stay in step with the total in sealInto(), because the vector-returning forms allocate
// exactly this much and return it untrimmed. With a 16-byte IV, 16-byte blocks and a 20-byte ICV,
// 100 payload bytes get 10 of padding: 8 + 16 + 100 + 10 + 2 + 20 = 156.
std::size_t JisXform::sealedLength(std::int32_t suite, std::size_t payloadLen) {
    const JhcSuiteInfo* s = JhcSuites::find(suite);
    if (s == nullptr) return 0;
    return kEspHeaderBytes + s->ivBytes + payloadLen + padFor(*s, payloadLen) + 2 + s->icvBytes;
}

JisSackState* JisXform::sackState(const JipKeyVault& vault, bool outbound, const JhcSuiteInfo& s) {
    auto& slot = outbound ? vault.mqSackOut : vault.mqSackIn;
    // A kept state is returned without looking at the suite or keys again, so both must be settled
    // before the first sack in this direction. The outbound slot is filled under the seal lock;
    // for the inbound one no lock is taken here.
    if (slot) return slot.get();
    const auto encKey = vault.keyView(outbound ? JipKeyVault::XKT_MY_ESP_ENC : JipKeyVault::XKT_PEER_ESP_ENC);
    if (encKey.first == nullptr) {
        if (outbound) {
            JLOG_WARNING("unable to get outbound ESP encryption key.\n");
        } else {
            JLOG_WARNING("unable to get inbound ESP encryption key.\n");
        }
        return nullptr;
    }
    const auto authKey = vault.keyView(outbound ? JipKeyVault::XKT_MY_ESP_AUTH : JipKeyVault::XKT_PEER_ESP_AUTH);
    if (authKey.first == nullptr || authKey.second == 0) {
        if (outbound) {
            JLOG_WARNING("unable to get outbound ESP authentication key.\n");
        } else {
            JLOG_WARNING("unable to get inbound ESP authentication key.\n");
        }
        return nullptr;
    }
    // Every MAC kind other than MD5 is keyed as SHA-1 here.
    const jhccrypto::MacKind mac = s.mac == JhcMac::Md5 ? jhccrypto::MacKind::Md5 : jhccrypto::MacKind::Sha1;
    std::unique_ptr<jhccrypto::SackDir> dir;
    switch (s.cipher) {
        case JhcCipher::Des3: {
            std::uint8_t k[24];
            if (JhcSuites::prepareDes3Key(encKey.first, k)) {
                dir = jhccrypto::SackDir::create(cipherOf(s.cipher), outbound, k, mac, authKey.first, authKey.second);
            }
            // The prepared key is wiped from the stack whether or not create() succeeded, so the
            // new state must not keep a pointer to k.
            jhccrypto::cleanse(k, sizeof k);
            if (!dir) JLOG_DEBUG("Unable to derive 3DES Key from ESP encription key.\n");
            break;
        }
        case JhcCipher::Aes128:
            dir = jhccrypto::SackDir::create(cipherOf(s.cipher), outbound, encKey.first, mac, authKey.first,
                                             authKey.second);
            if (!dir) {
                JPR_LOG_SSL(JLL_NOTICE, outbound ? "Unable to use encryption key for creating AES key.\n"
                                                 : "Unable to use decryption key for creating AES key.\n");
            }
            break;
        case JhcCipher::Blowfish:
            dir = jhccrypto::SackDir::create(cipherOf(s.cipher), outbound, encKey.first, mac, authKey.first,
                                             authKey.second);
            if (!dir) {
                JPR_LOG_SSL(JLL_WARNING, "Unable to use Blowfish key for ESP (%s).\n",
                            outbound ? "encryption" : "decryption");
            }
            break;
        case JhcCipher::None:
            dir = jhccrypto::SackDir::create(cipherOf(s.cipher), outbound, nullptr, mac, authKey.first,
                                             authKey.second);
            if (!dir) JPR_LOG_SSL(JLL_WARNING, "unable to key the ESP MAC (suite %d).\n", s.id);
            break;
    }
    // The slot stays empty after a failure, so the next sack tries the keying again instead of
    // finding a half-made state.
    if (!dir) return nullptr;
    slot.reset(new JisSackState{std::move(dir), JisReplayWindow()});
    return slot.get();
}

namespace {

// A body's ESP header (the peer's SPI, the next sequence number) and a fresh
// IV after it; false when no random IV could be had.
bool writeHead(const JipKeyVault& vault, const JhcSuiteInfo& s, std::uint8_t* out) {
    // The SPI is the one the peer knows this association by. The IV must be fresh for each body
    // because the key stays the same: under CBC a repeated IV would show when two payloads begin
    // alike.
    putU32(out, vault.peerSpi());
    putU32(out + 4, JisXform::get_next_EspSeqNo());
    if (s.ivBytes && !JhcRandom::fill(out + JisXform::kEspHeaderBytes, s.ivBytes)) {
        JPR_LOG_SSL(JLL_WARNING, "unable to seed IV randomly.\n");
        return false;
    }
    return true;
}

}  // namespace

std::size_t JisXform::sealInto(const JipKeyVault& vault, const boost::asio::const_buffer* parts, std::size_t nParts,
                               std::uint8_t* out, std::size_t cap) {
    const JhcSuiteInfo* s = JhcSuites::find(vault.espSuite());
    if (s == nullptr) {
        JLOG_WARNING("Unknown ESP encapsulation type: %d.\n", vault.espSuite());
        return 0;
    }
    std::size_t dataLen = 0;
    for (std::size_t i = 0; i < nParts; ++i) dataLen += parts[i].size();
    const std::size_t pad = padFor(*s, dataLen);
    const std::size_t protLen = dataLen + pad + 2;
    const std::size_t total = kEspHeaderBytes + s->ivBytes + protLen + s->icvBytes;
    // Checked ahead of the out pointer and cap, so an oversized body is reported as such even when
    // the caller passed an empty buffer for it.
    if (total > kSackWorkBytes) {
        JLOG_WARNING("outbound sack body too large: %d > %d", total, kSackWorkBytes);
        return 0;
    }
    if (out == nullptr || total > cap) {
        JLOG_WARNING("outbound sack body does not fit: %d > %d", total, out ? cap : 0);
        return 0;
    }
    // The outbound contexts are one per association, and its sacks may be
    // sealed on more than one thread.
    const std::lock_guard<std::mutex> sealing(vault.mSealLock);
    // The state comes before writeHead(), so no sequence number is spent when the keys are
    // missing. Drawing the number under the lock also keeps the numbers of one association in
    // sealing order.
    JisSackState* st = sackState(vault, true, *s);
    if (st == nullptr) return 0;
    if (!writeHead(vault, *s, out)) return 0;
    std::uint8_t* iv = out + kEspHeaderBytes;
    std::uint8_t trailer[kMaxTrailerBytes];
    writeTrailer(trailer, pad);
    std::uint8_t* ct = iv + s->ivBytes;
    std::size_t at = 0, n = 0;
    bool ok = st->dir->begin(iv);
    for (std::size_t i = 0; ok && i < nParts; ++i) {
        // The cipher may hold back a partial block until more input arrives, so the write position
        // follows n, the bytes put out, and not the size of the part. Parts therefore need not end
        // on block boundaries.
        ok = st->dir->update(static_cast<const std::uint8_t*>(parts[i].data()), parts[i].size(), ct + at, n);
        at += n;
    }
    ok = ok && st->dir->update(trailer, pad + 2, ct + at, n);
    at += n;
    // The count check catches a cipher that put out less or more than the padded length, which
    // would leave the ICV in the wrong place.
    if (!ok || !st->dir->end() || at != protLen) {
        JPR_LOG_SSL(JLL_WARNING, "unable to encrypt outbound sack (suite %d).\n", s->id);
        return 0;
    }
    // The ICV covers everything from the SPI to the last ciphertext byte and lands right behind
    // it, so nothing in the body may change after this.
    const std::size_t icvLen = st->dir->mac(out, kEspHeaderBytes + s->ivBytes + protLen, ct + protLen);
    if (icvLen != s->icvBytes) {
        JLOG_WARNING("calculated HMAC MD size mismatch (%d vs %d).\n", icvLen, s->icvBytes);
        return 0;
    }
    return total;
}

std::size_t JisXform::sealMany(const JipKeyVault& vault, SealJob* jobs, std::size_t n) {
    const JhcSuiteInfo* s = JhcSuites::find(vault.espSuite());
    if (s == nullptr) {
        JLOG_WARNING("Unknown ESP encapsulation type: %d.\n", vault.espSuite());
        return 0;
    }
    // Runs of at most this many bodies share one pass of the cipher.
    constexpr std::size_t kRun = 32;
    jhccrypto::SackDir::Run runs[kRun];
    const std::lock_guard<std::mutex> sealing(vault.mSealLock);
    JisSackState* st = sackState(vault, true, *s);
    if (st == nullptr) return 0;
    std::size_t done = 0;
    while (done < n) {
        // Each body's header, IV and plaintext (payload and trailer) in place.
        std::size_t m = 0;
        // Stops at a full run, the end of the jobs or the first job that cannot be sealed. With 40
        // jobs the runs hold 32 and 8; if the job at index 35 fails, the second run holds 3 and
        // the result is 35.
        for (; m < kRun && done + m < n; ++m) {
            SealJob& j = jobs[done + m];
            const std::size_t pad = padFor(*s, j.len);
            const std::size_t protLen = j.len + pad + 2;
            const std::size_t total = kEspHeaderBytes + s->ivBytes + protLen + s->icvBytes;
            if (total > kSackWorkBytes || j.out == nullptr || total > j.cap || (j.in == nullptr && j.len != 0)) {
                JLOG_WARNING("outbound sack body does not fit: %d > %d", total, j.out ? j.cap : 0);
                break;
            }
            if (!writeHead(vault, *s, j.out)) break;
            std::uint8_t* iv = j.out + kEspHeaderBytes;
            std::uint8_t* ct = iv + s->ivBytes;
            // memcpy demands that a job's input not overlap the place in its output where the
            // ciphertext goes. Encryption then works on this copy, which leaves the caller's
            // payload unchanged.
            if (j.len != 0) std::memcpy(ct, j.in, j.len);
            writeTrailer(ct + j.len, pad);
            runs[m] = jhccrypto::SackDir::Run{iv, ct, protLen};
            j.sealed = total;
        }
        if (m == 0) return done;
        // Without a cipher the plaintext already in place is the final content, so only the ICV is
        // still to come.
        if (s->cipher != JhcCipher::None && !st->dir->encryptMany(runs, m)) {
            JPR_LOG_SSL(JLL_WARNING, "unable to encrypt outbound sack (suite %d).\n", s->id);
            // Lengths were set while preparing the run; clearing them keeps the sealed fields in
            // agreement with the returned count.
            for (std::size_t i = 0; i < m; ++i) jobs[done + i].sealed = 0;
            return done;
        }
        // The ICVs need a second loop because they cover ciphertext, which exists only once the
        // whole run is encrypted. If one fails, the jobs before it stay sealed and count; it and
        // the rest of the run are reset to 0.
        for (std::size_t i = 0; i < m; ++i) {
            SealJob& j = jobs[done + i];
            const std::size_t signedLen = j.sealed - s->icvBytes;
            if (st->dir->mac(j.out, signedLen, j.out + signedLen) != s->icvBytes) {
                JLOG_WARNING("calculated HMAC MD size mismatch (suite %d).\n", s->id);
                for (std::size_t k = i; k < m; ++k) jobs[done + k].sealed = 0;
                return done + i;
            }
        }
        done += m;
        // A job that broke the run off above was not sealed.
        if (m < kRun && done < n) return done;
    }
    return done;
}

// Takes no lock, and the inbound contexts and window are plain state, so calls for one vault must
// not overlap.
JisXform::OpenResult JisXform::open(const JipKeyVault& vault, const std::uint8_t* body, std::size_t len,
                                    std::uint8_t* plain, Opened& out, bool antiReplay) {
    const JhcSuiteInfo* s = JhcSuites::find(vault.espSuite());
    if (s == nullptr) {
        JLOG_WARNING("Unknown ESP authentication type: %d.\n", vault.espSuite());
        return OPEN_REFUSED;
    }
    const std::size_t overhead = kEspHeaderBytes + s->ivBytes + s->icvBytes;
    // Guarantees at least one cipher block, so the subtraction below cannot wrap. With a 16-byte
    // IV, a 20-byte ICV and 16-byte blocks the overhead is 44 and the shortest accepted body 60
    // bytes.
    if (body == nullptr || len < overhead + s->blockBytes) {
        JLOG_DROP(JLL_WARNING, JprDropSource::current(), "inbound sack body too short: %d bytes (suite %d).", len,
                  s->id);
        return OPEN_REFUSED;
    }
    const std::size_t ctLen = len - overhead;
    if (ctLen % s->blockBytes != 0) {
        JLOG_DROP(JLL_WARNING, JprDropSource::current(),
                  "inbound sack ciphertext not whole blocks: %d bytes (suite %d).", ctLen, s->id);
        return OPEN_REFUSED;
    }
    JisSackState* st = sackState(vault, false, *s);
    if (st == nullptr) return OPEN_REFUSED;
    // Not yet authenticated at this point, so the number may be compared with the window but must
    // not move it.
    const std::uint32_t seq = getU32(body + 4);
    if (antiReplay && !st->window.check(seq)) {
        JLOG_DROP(JLL_DEBUG, JprDropSource::current(), "replayed sack dropped (SPI 0x%08x, seq %u, highest %u).",
                  getU32(body), seq, st->window.top());
        return OPEN_REPLAYED;
    }
    std::uint8_t icv[kMaxHmacBytes];
    const std::size_t icvLen = st->dir->mac(body, len - s->icvBytes, icv);
    if (icvLen != s->icvBytes) {
        JLOG_WARNING("calculated HMAC MD size mismatch (%d vs %d).\n", icvLen, s->icvBytes);
        return OPEN_REFUSED;
    }
    // Has to precede decryption for another reason too: when plain lies inside body, decrypting
    // overwrites the ciphertext that the ICV was computed over.
    if (!jhccrypto::equalConstTime(icv, body + len - s->icvBytes, s->icvBytes)) {
        JLOG_DROP(JLL_NOTICE, JprDropSource::current(), "inbound buffer authentication error.\n");
        return OPEN_REFUSED;
    }
    const std::uint8_t* iv = body + kEspHeaderBytes;
    std::size_t n = 0;
    if (!st->dir->begin(iv) || !st->dir->update(iv + s->ivBytes, ctLen, plain, n) || !st->dir->end() ||
        n != ctLen) {
        JPR_LOG_SSL(JLL_WARNING, "unable to decrypt inbound sack (suite %d).\n", s->id);
        return OPEN_REFUSED;
    }
    const std::size_t pad = plain[ctLen - 2];
    // Keeps the length computed below from wrapping. With 16 bytes of plaintext a pad of 14 leaves
    // an empty payload, which is valid, while 15 would need 17 bytes and is refused.
    if (pad + 2 > ctLen) {
        JLOG_DROP(JLL_WARNING, JprDropSource::current(), "inbound sack pad length past its plaintext: %d of %d bytes.",
                  pad, ctLen);
        return OPEN_REFUSED;
    }
    // Last, so a body refused at any step above leaves the window as it was and its number can
    // still be accepted.
    if (antiReplay) st->window.update(seq);
    out.length = ctLen - pad - 2;
    out.seq = seq;
    return OPEN_OK;
}

JisXform::BytesPtr JisXform::encryptOutbBuff(Bytes& buf, std::size_t dataLen, const JipKeyVault& vault) {
    // The first test protects the subtraction in the second from wrapping when dataLen exceeds the
    // buffer.
    if (dataLen > buf.size() || buf.size() - dataLen <= MAX_ESP_TRAILER_SIZE - 1) {
        JLOG_WARNING("No room for Trailer: max: %d, used: %d.", buf.size(), dataLen);
        return {};
    }
    const JhcSuiteInfo* s = JhcSuites::find(vault.espSuite());
    if (s == nullptr) {
        JLOG_WARNING("Unknown ESP encapsulation type: %d.\n", vault.espSuite());
        return {};
    }
    // The trailer also lands in the caller's room, as callers of this form expect.
    writeTrailer(buf.data() + dataLen, padFor(*s, dataLen));
    // Covers the data only: sealInto() builds its own trailer, so the one just written to buf does
    // not enter the sealed body.
    const boost::asio::const_buffer part(buf.data(), dataLen);
    const std::size_t total = sealedLength(s->id, dataLen);
    // An oversized body gets an empty vector instead of a large allocation, and sealInto() then
    // refuses and logs it.
    auto out = std::make_shared<Bytes>(total <= kSackWorkBytes ? total : 0);
    const std::size_t n = sealInto(vault, &part, 1, out->data(), out->size());
    if (n == 0) return {};
    return out;
}

JisXform::BytesPtr JisXform::encryptOutbAsBuffs(const BufList& bufs, const JipKeyVault& vault) {
    constexpr std::size_t kMaxParts = 64;
    boost::asio::const_buffer parts[kMaxParts];
    std::size_t used = 0, n = 0;
    for (const auto& b : bufs) {
        // Each accepted buffer keeps used below kSackWorkBytes, so the subtraction never wraps. A
        // 65th buffer is refused even when it is empty.
        if (b.size() >= kSackWorkBytes - used || n == kMaxParts) {
            JLOG_WARNING("outbound AsBuffs too large: %d+%d >= %d", used, b.size(), kSackWorkBytes);
            return {};
        }
        // Only the pointer and size are copied, so the caller's memory must stay valid until the
        // sealing below is done.
        parts[n++] = b;
        used += b.size();
    }
    // The gathered payload keeps the room a trailer needs in a 3000-byte work
    // area, as it always did: at most 2743 bytes.
    if (used > kSackWorkBytes - MAX_ESP_TRAILER_SIZE) {
        JLOG_WARNING("No room for Trailer: max: %d, used: %d.", kSackWorkBytes, used);
        return {};
    }
    const std::size_t total = sealedLength(vault.espSuite(), used);
    if (total == 0) {
        JLOG_WARNING("Unknown ESP encapsulation type: %d.\n", vault.espSuite());
        return {};
    }
    auto out = std::make_shared<Bytes>(total <= kSackWorkBytes ? total : 0);
    if (sealInto(vault, parts, n, out->data(), out->size()) == 0) return {};
    return out;
}

JisXform::BytesPtr JisXform::decryptInbBuff(const JipKeyVault& vault, const std::uint8_t* body, std::size_t len) {
    const JhcSuiteInfo* s = JhcSuites::find(vault.espSuite());
    const std::size_t overhead = s ? kEspHeaderBytes + s->ivBytes + s->icvBytes : 0;
    // For an unknown suite or a short body the vector may be empty; open() refuses both before it
    // writes any plaintext.
    auto out = std::make_shared<Bytes>(s && len > overhead ? len - overhead : 0);
    Opened o;
    // With the window off, the same body can be opened repeatedly and does not affect what the
    // sack path accepts later.
    if (open(vault, body, len, out->data(), o, false) != OPEN_OK) return {};
    // Cuts off the padding, pad length and next header, which were decrypted along with the
    // payload.
    out->resize(o.length);
    return out;
}

}  // namespace jelvan
