#pragma once
// The stored-datum string ("datum silo"): a DHT_DATUM parameter immediately
// followed by the HOST_ID parameter of the datum's creator, both padded to a
// multiple of 8 bytes, nothing before, between or after. Datum loads deliver
// datums in this form, the datum cache writes it into its files, and a raw
// datum save carries it.
#include <string>

#include "JtvVal_DHT_DATUM.h"
#include "JtvVal_HOST_ID.h"

namespace jelvan {

class JdcUtils {
public:
    // Splits s into its two parameters: 0; -1 when the DHT_DATUM does not
    // parse, -2 when the HOST_ID holds no identity, -3 for a string whose
    // layout is wrong (each refusal logged). Outputs are left as far as they
    // were set; a caller treats any negative result as a bad string.
    static int readDatumFromStr(const std::string& s, JtvVal_DHT_DATUM::Ptr& datum, JtvVal_HOST_ID::Ptr& creator);

    // The silo of a datum and its creator's HOST_ID parameter (their bytes
    // as they stand).
    static std::string makeDatumSiloStr(const JtvValueBase& datum, const JtvValueBase& creator);
    // The bytes of one parameter value as they stand (type, length, value, padding).
    static std::string tlvBytes(const JtvValueBase& value);
};

}  // namespace jelvan
