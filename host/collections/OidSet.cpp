/*
 * Keeps distinct ids in a sorted set and walks them by remembering the last id given, not an
 * iterator. Reset clears started_, after which Next begins at the smallest id.
 */
#include "host/collections/OidSet.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_OidSet, &CreateInstance<OidSet>});

}  // namespace

HRESULT OidSet::Add(LONG oid) noexcept {
    if (const HRESULT hr = EnterOperation<"IOidSet.Add">(); FAILED(hr)) {
        return hr;
    }
    // A duplicate changes nothing and is answered with S_FALSE.
    return Guarded(IOidSet::kIid, [&] { return oids_.insert(oid).second ? S_OK : S_FALSE; });
}

HRESULT OidSet::Find(LONG oid, VARIANT_BOOL* found) noexcept {
    return AnswerValue<"IOidSet.Find", IOidSet>(found, oids_.contains(oid) ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT OidSet::get_Count(LONG* count) noexcept {
    return AnswerValue<"IOidSet.get_Count", IOidSet>(count, static_cast<LONG>(oids_.size()));
}

HRESULT OidSet::Reset() noexcept {
    if (const HRESULT hr = EnterOperation<"IOidSet.Reset">(); FAILED(hr)) {
        return hr;
    }
    started_ = false;
    return S_OK;
}

HRESULT OidSet::Next(LONG* oid) noexcept {
    if (const HRESULT hr = EnterChecked<"IOidSet.Next", IOidSet>(oid); FAILED(hr)) {
        return hr;
    }
    // With 3, 7 and 9 stored and 3 given last, the next is 7, or 5 if 5 was added meanwhile. An
    // added 1 waits for a Reset.
    const auto it = started_ ? oids_.upper_bound(last_) : oids_.begin();
    // The end leaves last_ alone, so a larger id added later is still found.
    if (it == oids_.end()) {
        *oid = -1;
        return S_FALSE;
    }
    started_ = true;
    last_ = *it;
    *oid = last_;
    return S_OK;
}

}  // namespace host
