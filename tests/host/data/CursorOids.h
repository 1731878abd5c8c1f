#pragma once

// The object ids a cursor delivers, for the tests of tables and their selections.

#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/data.h"
#include "platform/com/unknown.h"

namespace host::testing {

// The object ids of the rows the cursor delivers, to its end (S_FALSE; anything else is a test failure).
inline std::vector<LONG> CursorOids(ICursor* cursor) {
    std::vector<LONG> oids;
    for (;;) {
        ComPtr<IRow> row;
        const HRESULT hr = cursor->NextRow(row.GetAddressOf());
        EXPECT_TRUE(hr == S_OK || hr == S_FALSE);
        if (hr != S_OK) {
            return oids;
        }
        LONG oid = 0;
        EXPECT_EQ(row->get_OID(&oid), S_OK);
        oids.push_back(oid);
    }
}

}  // namespace host::testing
