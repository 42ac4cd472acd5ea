#pragma once
// Static helpers over libcrypto: the one-time set-up and clean-up, one-line
// Base64 of byte strings and SHA-1 digests; beside them a cheap clock-based
// number and the log category that appends libcrypto's error queue.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "JprFmt.h"
#include "JprLog.h"

namespace jelvan {

class JprCrypto {
public:
    static constexpr std::size_t kSha1DigestBytes = 20;

    // Once, at the start of main, before any other thread exists: registers
    // the algorithms and loads the "default" and "legacy" providers (the
    // latter for Blowfish). A second call does not load them twice.
    static void setupOpenSSL();
    // Once, at the end of main, when no other thread uses the library.
    static void cleanupOpenSSL();
    // Whether setupOpenSSL ran and cleanupOpenSSL has not since.
    static bool isInitialized();

    // Standard Base64 (RFC 4648 alphabet, "=" padding) on one line. Empty
    // input or a library failure gives an empty pointer.
    static std::shared_ptr<std::string> Bin2B64StrPtr(const std::string& bytes);
    // The decoded bytes (a pointer to an empty string for empty input); an
    // empty pointer when a library object cannot be made. Malformed text is a
    // broken invariant and throws JpcException (see the .cpp for what counts).
    static std::shared_ptr<std::string> B642BinStrPtr(const std::string& base64);

    // The raw 20-byte SHA-1 digest of length bytes at data, or an empty
    // pointer when it cannot be computed (also for null data with length > 0).
    static std::shared_ptr<std::vector<unsigned char>> createSHA1MDBuf(const unsigned char* data,
                                                                       std::size_t length);
    // The same 20 raw bytes in a string (not hexadecimal text).
    static std::shared_ptr<std::string> createSHA1MDStr(const unsigned char* data, std::size_t length);

    // Fills out with n bytes from the library's cryptographic random source;
    // false (and the library's error stack left for the log) when it fails.
    static bool randomBytes(unsigned char* out, std::size_t n);

    // ---- stored credentials (JprCryptoCred.cpp) ---------------------------
    // Passwords kept on disk are Blowfish-CBC (PKCS #7 padding) under one key
    // and IV that every program of the system shares, stored as one line of
    // Base64. It hides a password from a casual reader only.
    static constexpr std::size_t kCredKeyBytes = 16;
    static constexpr std::size_t kCredIVBytes = 8;
    // The working buffers of encryptB64 and decryptB64.
    static constexpr std::size_t kCredWorkBytes = 1024;

    // The bytes written to out (ciphertext or plaintext), 0 on failure. out is
    // zero-filled first; input whose result would not fit in outSize bytes is
    // refused (0) without touching the cipher.
    static int encrypt(const unsigned char* src, int srcLen, unsigned char* out, int outSize);
    static int decrypt(const unsigned char* src, int srcLen, unsigned char* out, int outSize);
    // The stored form of text, or empty (a text of kCredWorkBytes bytes or
    // more does not fit and is refused).
    static std::string encryptB64(const std::string& text);
    // The clear text of a stored form, or empty when it is not Base64, does
    // not decrypt, or is longer than the working buffer.
    static std::string decryptB64(const std::string& stored);

    // The shared key and IV: settings with built-in defaults
    // (JprCryptoConstants.h), never logged. A setter refuses (false) a value
    // of the wrong length. Every program that reads another's stored form
    // must use the same values.
    static std::string get_EVP_KEY();
    static std::string get_EVP_IV();
    static bool set_EVP_KEY(const std::string& key);
    static bool set_EVP_IV(const std::string& iv);
};

// The microseconds within the current UTC second, 0 to 999999. Not a secret:
// it varies port, seed and timer choices; anything that must be unguessable
// takes its bytes from RAND_bytes instead.
int getRandomNumber();

// Crypto-library category of the log: the message, ", OpenSSL Error Stack:",
// then one line per entry of the calling thread's libcrypto error queue. The
// queue is emptied even when the level is below the threshold.
void jpr_log(JpcLogLevel level, FormatCategory<2>, const JprFmt& format, const char* sourceFile, int line);

}  // namespace jelvan

// Unlike JPR_LOG this always makes the call, so the error queue is drained
// whether or not the line is written.
#define JPR_LOG_SSL(level, ...)                                                              \
    ::jelvan::jpr_log((level), ::jelvan::FormatCategory<2>(), ::jelvan::JprFmt(__VA_ARGS__), \
                      __FILE__, __LINE__)
