#pragma once
// Built-in defaults of the crypto helpers' settings.
#include <cstdint>

namespace jelvan {

// The Blowfish key and IV of stored credentials (the default-user record).
// Every program of the system must use the same bytes to read another's
// files; they are settings (JprCrypto::set_EVP_KEY/IV) and are never logged.
constexpr std::uint8_t kDefaultCredKey[16] = {0x51, 0x62, 0x78, 0x2d, 0x43, 0x72, 0x65, 0x64,
                                              0x9e, 0x17, 0xc4, 0x3a, 0x6b, 0xd2, 0x08, 0xf5};
constexpr std::uint8_t kDefaultCredIV[8] = {0x27, 0xa1, 0x5c, 0xe3, 0x90, 0x4d, 0x1b, 0x76};

}  // namespace jelvan
