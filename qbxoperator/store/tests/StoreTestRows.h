#pragma once
// Helpers of the store's tests: a row compared field by field, and a
// result in libpq's binary format made in memory, as the server would send
// it (no server needed).
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <optional>
#include <string>
#include <vector>

#include "QopStore.h"
#include "detail/QopPgWire.h"

// Every field but the id (the store gives it).
inline void expectSameRow(const qbxop::QopRow& got, const qbxop::QopRow& want) {
    EXPECT_EQ(got.key, want.key);
    EXPECT_EQ(got.fingerprint, want.fingerprint);
    EXPECT_EQ(got.pnvk, want.pnvk);
    EXPECT_EQ(got.putter, want.putter);
    EXPECT_EQ(got.nonce, want.nonce);
    EXPECT_EQ(got.ctimeUs, want.ctimeUs);
    EXPECT_EQ(got.ttl, want.ttl);
    EXPECT_EQ(got.expiryUs, want.expiryUs);
    EXPECT_EQ(got.hidden, want.hidden);
    EXPECT_EQ(got.datum, want.datum);
    EXPECT_EQ(got.creator, want.creator);
}

using PgCell = std::optional<std::string>;  // nullopt: NULL

// cols columns in binary format and the rows' values.
inline qbxop::QopPgResult binaryResult(int cols, const std::vector<std::vector<PgCell>>& rows) {
    PGresult* r = PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK);
    std::vector<PGresAttDesc> attrs(static_cast<std::size_t>(cols));
    for (PGresAttDesc& a : attrs) {
        a = PGresAttDesc{};
        a.name = const_cast<char*>("c");
        a.format = 1;
        a.typlen = -1;
        a.atttypmod = -1;
    }
    EXPECT_EQ(PQsetResultAttrs(r, cols, attrs.data()), 1);
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t c = 0; c < rows[i].size(); ++c) {
            const PgCell& v = rows[i][c];
            std::string bytes = v.value_or("");
            EXPECT_EQ(PQsetvalue(r, static_cast<int>(i), static_cast<int>(c), v ? bytes.data() : nullptr,
                                 v ? static_cast<int>(bytes.size()) : -1),
                      1);
        }
    return qbxop::QopPgResult(r);
}
