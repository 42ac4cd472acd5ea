#pragma once
// The kept cipher and MAC state of one direction of an association's sacks:
// keyed once, then used for every sack of that direction. Per sack the IV is
// folded into the first block of a CBC chain that runs on across sacks (no
// call into the library's set-up), and the MAC starts from copies of its
// keyed pads, so nothing is re-keyed and nothing is allocated. Private to
// the module.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/JhcCryptoAdapter.h"

namespace jelvan {
namespace jhccrypto {

class SackDir {
public:
    enum class Cipher { None, Aes128Cbc, DesEde3Cbc, BlowfishCbc };

    // Keyed state for one direction; empty when the library refuses a key
    // (e.g. Blowfish without the legacy provider). cipherKey is ignored for None.
    static std::unique_ptr<SackDir> create(Cipher cipher, bool encrypt, const std::uint8_t* cipherKey,
                                           MacKind mac, const std::uint8_t* macKey, std::size_t macKeyLen);
    ~SackDir();
    SackDir(const SackDir&) = delete;
    SackDir& operator=(const SackDir&) = delete;

    // Starts a CBC run with this IV (ignored without a cipher).
    bool begin(const std::uint8_t* iv);
    // Feeds len bytes; writes whole blocks to out and reports how many. The
    // run's total must end on a block boundary. out may equal in for a run
    // fed in whole blocks; it may not overlap it otherwise.
    bool update(const std::uint8_t* in, std::size_t len, std::uint8_t* out, std::size_t& written);
    // Ends the run: false when bytes of an incomplete block are left.
    bool end();

    // One body's whole blocks, encrypted in place under its own IV.
    struct Run {
        const std::uint8_t* iv = nullptr;
        std::uint8_t* data = nullptr;
        std::size_t len = 0;  // a multiple of the block
    };
    // Encrypts each run as begin, update and end would, several at once
    // where the CPU allows. False when one failed (the runs' bytes then
    // undefined); encrypting direction only.
    bool encryptMany(const Run* runs, std::size_t n);

    // The MAC of len bytes written to out (20 or 16 bytes); its length.
    std::size_t mac(const std::uint8_t* data, std::size_t len, std::uint8_t* out);
    std::size_t macLen() const;

private:
    struct Impl;
    explicit SackDir(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> mImpl;
};

}  // namespace jhccrypto
}  // namespace jelvan
