#pragma once
// The primes of the DH group table (private to the module).
namespace jelvan {
// Group id 0..6 to its prime in upper-case hexadecimal; null for others.
const char* dhPrimeHex(unsigned id);
// Bits of the private exponent of a key pair in group id 1..6; 0 for others.
// Short exponents leave every wire value and secret form as they are: a peer
// cannot tell them from exponents as long as the prime.
unsigned dhPrivateBits(unsigned id);
}  // namespace jelvan
