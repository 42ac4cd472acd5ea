#pragma once
// The primes of the DH group table (private to the module).
namespace jelvan {
// Group id 0..6 to its prime in upper-case hexadecimal; null for others.
const char* dhPrimeHex(unsigned id);
}  // namespace jelvan
