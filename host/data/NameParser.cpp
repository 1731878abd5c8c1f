/*
 * Splits and joins table names for workspaces whose names have no qualifiers. The two free
 * functions do the work and hold no state, so the name parser object and MemoryWorkspace give the
 * same answers. Both set their outputs to null before looking at the name and refuse an empty one
 * with E_INVALIDARG.
 */
#include "host/data/NameParser.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/core/storage.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_NameParser, &CreateInstance<NameParser>});

}  // namespace

// Separators are not interpreted: "a.b.roads" comes back whole as the table part. The caller owns
// all three strings and frees them.
HRESULT SplitUnqualifiedName(BSTR qualified, BSTR* qualifier1, BSTR* qualifier2, BSTR* table) noexcept {
    if (const HRESULT hr = EnterOperation<"INameParser.Split">(); FAILED(hr)) {
        return hr;
    }
    if (!qualifier1 || !qualifier2 || !table) {
        return RaiseError(E_POINTER, INameParser::kIid, u"Null pointer.");
    }
    *qualifier1 = nullptr;
    *qualifier2 = nullptr;
    *table = nullptr;
    const std::u16string_view name = platform::com::BstrView(qualified);
    if (name.empty()) {
        return RaiseError(E_INVALIDARG, INameParser::kIid, u"A table name cannot be empty.");
    }
    // The copies are made in locals and handed out only when all three exist, so a failure leaves
    // no output half filled. The locals start as null because a failed copy skips the later ones,
    // and SysFreeString accepts null.
    BSTR first = nullptr;
    BSTR second = nullptr;
    BSTR last = nullptr;
    if (FAILED(CopyToBstr(u"", &first)) || FAILED(CopyToBstr(u"", &second)) ||
        FAILED(CopyToBstr(name, &last))) {
        SysFreeString(first);
        SysFreeString(second);
        SysFreeString(last);
        return RaiseOutOfMemory(INameParser::kIid);
    }
    *qualifier1 = first;
    *qualifier2 = second;
    *table = last;
    return S_OK;
}

HRESULT QualifyUnqualifiedName(BSTR table, BSTR* qualified) noexcept {
    if (const HRESULT hr = EnterChecked<"INameParser.Qualify", INameParser>(qualified); FAILED(hr)) {
        return hr;
    }
    *qualified = nullptr;
    const std::u16string_view name = platform::com::BstrView(table);
    if (name.empty()) {
        return RaiseError(E_INVALIDARG, INameParser::kIid, u"A table name cannot be empty.");
    }
    // The qualifiers of an in-memory name are always empty; any given are not part of the name.
    if (FAILED(CopyToBstr(name, qualified))) {
        return RaiseOutOfMemory(INameParser::kIid);
    }
    return S_OK;
}

HRESULT NameParser::Split(BSTR qualified, BSTR* qualifier1, BSTR* qualifier2, BSTR* table) noexcept {
    return SplitUnqualifiedName(qualified, qualifier1, qualifier2, table);
}

// The qualifiers are dropped, not refused: "db", "owner" and "roads" give "roads".
HRESULT NameParser::Qualify(BSTR, BSTR, BSTR table, BSTR* qualified) noexcept {
    return QualifyUnqualifiedName(table, qualified);
}

}  // namespace host
