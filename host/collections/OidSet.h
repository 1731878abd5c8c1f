#pragma once

// The host's object-id set (feature-id set): distinct object ids, walked in ascending order by Reset and
// Next. Adding during a walk is allowed: Next continues after the id it gave last. One thread at a time.

#include <functional>
#include <set>

#include "host/core/HostObject.h"
#include "host/interfaces/data.h"
#include "platform/os/memory.h"

namespace host {

class OidSet final : public HostObject<OidSet, IOidSet> {
public:
    OidSet() noexcept = default;
    ~OidSet() = default;

    // IOidSet
    HRESULT Add(LONG oid) noexcept override;
    HRESULT Find(LONG oid, VARIANT_BOOL* found) noexcept override;
    HRESULT get_Count(LONG* count) noexcept override;
    HRESULT Reset() noexcept override;
    HRESULT Next(LONG* oid) noexcept override;

private:
    std::set<LONG, std::less<>, platform::mem::Allocator<LONG>> oids_;
    // The walk is before its first id until Next gave one.
    bool started_ = false;
    LONG last_ = 0;
};

}  // namespace host
