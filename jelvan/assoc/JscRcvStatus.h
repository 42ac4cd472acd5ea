#pragma once
// The result of examining a received base-exchange packet: 0 accepted, any
// other value names the first check that failed. The state machine decides
// what follows; a failed check never throws.
namespace jelvan {

enum RcvStatus : int {
    RCV_OK = 0,
    RCV_MISSING_PARAM = 1,       // a required parameter is missing (also: the I2's ESP_TRANSFORM offers nothing we support)
    RCV_BAD_HOST_ID = 2,         // HOST_ID present but no host identity can be made from it
    RCV_BAD_SIGNATURE = 3,
    RCV_OLD_R1_COUNTER = 4,      // R1 generation counter lower than the last accepted one
    RCV_NOT_FOR_ME = 6,          // not for this association
    RCV_HIT_MISMATCH = 7,        // the I2's host identity does not hash to the peer's HIT
    RCV_PUZZLE_UNSOLVED = 8,
    RCV_BAD_DH_GROUP = 9,
    RCV_DH_FAILED = 10,          // the shared secret cannot be computed
    RCV_BAD_DH_PUBLIC = 11,      // the peer's public value is unusable
    RCV_NO_KEY_VAULT = 12,
    RCV_NO_HIP_SUITE = 13,
    RCV_NO_ESP_SUITE = 14,       // the R1's ESP_TRANSFORM offers nothing we support
    RCV_BAD_SOLUTION = 15,
    RCV_HIP_SUITE_NOT_EXACT = 16,
    RCV_ESP_SUITE_NOT_EXACT = 17,
    RCV_BAD_ENCRYPTED = 18,
    RCV_BAD_HMAC = 19,
    RCV_BAD_HMAC_2 = 20,
    RCV_BAD_ESP_INFO = 21,       // ESP_INFO's old SPI differs from the key vault's peer SPI
    RCV_BAD_ECHO_REQUEST = 23,
    RCV_BAD_ECHO_RESPONSE = 24,
    RCV_INCOMPATIBLE_VERSION = 27,  // a DHT_JOIN of a protocol version we cannot speak
    RCV_DUPLICATE_I2 = 32,       // the I2 repeats the accepted one
    RCV_R2_WHEN_ESTABLISHED = 33,
    RCV_NO_CERT = 36,
    RCV_BAD_CERT = 37,
    RCV_CERT_EXPIRED = 38,       // an UPDATE found the peer's certificate expired
    RCV_I2_OVER_BUDGET = 39,     // the host's budget of full I2 checks refused this one (JscI2Gate)
    // Not a failure: the R1's puzzle is being solved off the association's
    // thread; the R1 is examined again when the solution comes back.
    RCV_PUZZLE_PENDING = -2,
};

}  // namespace jelvan
