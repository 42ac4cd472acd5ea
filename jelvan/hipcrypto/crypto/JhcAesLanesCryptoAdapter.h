#pragma once
// AES-128-CBC encryption of many independent bodies at once. One CBC chain
// is serial (each block waits for the one before), so a single body keeps
// the AES unit idle most of the time; interleaving the chains of several
// bodies fills it. Only where the CPU has AES instructions; private to the
// module.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace jelvan {
namespace jhccrypto {

class AesCbcLanes {
public:
  static constexpr std::size_t kKeyBytes = 16;
  static constexpr std::size_t kBlockBytes = 16;

  // Keyed for encryption; null when the CPU lacks AES instructions.
  static std::unique_ptr<AesCbcLanes> create(const std::uint8_t *key);
  ~AesCbcLanes();
  AesCbcLanes(const AesCbcLanes &) = delete;
  AesCbcLanes &operator=(const AesCbcLanes &) = delete;

  // One body: its IV and its whole blocks, encrypted in place.
  struct Job {
    const std::uint8_t *iv = nullptr;
    std::uint8_t *data = nullptr;
    std::size_t blocks = 0;
  };
  // Each job as CBC under its own IV would give it, several side by side.
  void encrypt(const Job *jobs, std::size_t n) const;

private:
  AesCbcLanes() = default;
  alignas(16) std::uint8_t mRoundKeys[11 * kBlockBytes] = {};
};

} // namespace jhccrypto
} // namespace jelvan
