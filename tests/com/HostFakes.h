/*
 * Fakes that answer the calls the tests need from public fields a test fills in beforehand, or
 * record what they were given in fields it reads afterwards; methods the tests do not use return
 * E_NOTIMPL. Fields holding a failure code make a chosen call fail. The fakes are reference
 * counted like other COM objects: Held owns one for a test's duration, and ComPtr fields keep
 * alive the objects that one fake hands out or collects.
 */
#pragma once

// Small fakes of the host objects the COM frame's helpers reach: messages and a message list, a solve context
// with its class container, an output class with its row-clearing and load-mode interfaces, and a network
// attribute with parameters. Each is a platform COM object answering its listed interfaces and their bases.

#include <map>
#include <string>
#include <vector>

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/network.h"
#include "platform/com/bstr.h"
#include "platform/com/comobject.h"
#include "platform/com/errorinfo.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/variant.h"

namespace meridane::testing {

// The platform's COM object base, with the reference count visible to the test. Made with Make.
template <typename Derived, typename... Interfaces>
class FakeComObject : public platform::com::ComObject<Derived, Interfaces...> {
public:
    // The current count, read by taking a reference and giving it back.
    ULONG Count() noexcept {
        // Release returns the count after the decrement, which equals the count before this call;
        // the caller must hold a reference, or the Release would destroy the object.
        this->AddRef();
        return this->Release();
    }

protected:
    // Protected, so that a fake exists only as one of the derived classes.
    FakeComObject() noexcept = default;
    ~FakeComObject() = default;
};

// Keeps a fake alive for a test and gives it back afterwards.
template <typename T>
class Held {
public:
    // Detach takes the reference out of the ComPtr unreleased, so the new object starts with one
    // reference, owned here.
    Held() : object_(T::Make().Detach()) {}

    ~Held() { object_->Release(); }

    // A copy would release the same single reference a second time.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    T* operator->() const noexcept { return object_; }

    T* Get() const noexcept { return object_; }

private:
    T* object_;
};

class FakeMessage final : public FakeComObject<FakeMessage, IGPMessage> {
public:
    HRESULT put_Type(LONG type) noexcept override {
        type_ = type;
        return S_OK;
    }

    HRESULT get_Type(LONG* type) noexcept override {
        *type = type_;
        return S_OK;
    }

    HRESULT put_ErrorCode(LONG code) noexcept override {
        code_ = code;
        return S_OK;
    }

    HRESULT get_ErrorCode(LONG* code) noexcept override {
        *code = code_;
        return S_OK;
    }

    HRESULT put_Description(BSTR description) noexcept override {
        // Keeps a copy, since the BSTR stays the caller's.
        description_.assign(platform::com::BstrView(description));
        return S_OK;
    }

    HRESULT get_Description(BSTR* description) noexcept override {
        *description = platform::com::AllocBstr(description_);
        // Allocation can fail, and the out pointer is then null; otherwise the caller has to free
        // the BSTR.
        return *description ? S_OK : E_OUTOFMEMORY;
    }

    // Both numbers start at -1, so a test that expects code 0 also proves that the code was set.
    LONG type_ = -1;
    LONG code_ = -1;
    std::u16string description_;
};

// The message object's creation function for the class registry.
inline HRESULT CreateFakeMessage(IUnknown* outer, REFIID iid, void** object) {
    if (outer) {
        return CLASS_E_NOAGGREGATION;
    }
    const ComPtr<FakeMessage> message = FakeMessage::Make();
    if (!message) {
        return E_OUTOFMEMORY;
    }
    // QueryInterface adds the caller's reference; the local one ends on return, so an unsupported
    // interface leaves no object behind.
    return message->QueryInterface(iid, object);
}

class FakeMessageList final : public FakeComObject<FakeMessageList, IGPMessages> {
public:
    HRESULT Add(IGPMessage* message) noexcept override {
        if (!message) {
            return E_POINTER;
        }
        // Holds a reference, so the message outlives the caller's own pointer.
        messages.emplace_back(message);
        return S_OK;
    }

    // The fake message at index i (every message of these tests is one).
    const FakeMessage& At(size_t i) const { return *static_cast<const FakeMessage*>(messages.at(i).Get()); }

    // Not used by these tests.
    HRESULT RemoveAll() noexcept override { return E_NOTIMPL; }

    HRESULT AddText(BSTR) noexcept override { return E_NOTIMPL; }

    HRESULT AddMessages(IGPMessages*) noexcept override { return E_NOTIMPL; }

    HRESULT get_Count(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_Message(LONG, IGPMessage**) noexcept override { return E_NOTIMPL; }

    std::vector<ComPtr<IGPMessage>> messages;
};

// An output class. Switching the load mode off also clears the thread's error information, as host calls
// may, so a guard must keep its owner's error across it.
class FakeOutputClass final : public FakeComObject<FakeOutputClass, IRowClearing, ILoadMode> {
public:
    HRESULT DeleteRows(BSTR whereClause, LONG first, LONG second) noexcept override {
        ++deletions;
        // SysStringLen gives 0 for null as well, so the null test is what separates an empty
        // clause from none.
        lastWhereClauseWasEmpty = whereClause != nullptr && SysStringLen(whereClause) == 0;
        lastNumbersWereZero = first == 0 && second == 0;
        return S_OK;
    }

    HRESULT get_LoadMode(VARIANT_BOOL* on) noexcept override {
        *on = loadMode;
        return S_OK;
    }

    HRESULT put_LoadMode(VARIANT_BOOL on) noexcept override {
        // Only switching on can fail; it then changes neither the mode nor the count.
        if (on && FAILED(switchOnFailure)) {
            return switchOnFailure;
        }
        loadMode = on;
        // Counts both directions: on and then off gives 2.
        ++switches;
        if (!on) {
            SetErrorInfo(0, nullptr);
        }
        return S_OK;
    }

    int deletions = 0;
    bool lastWhereClauseWasEmpty = false;
    bool lastNumbersWereZero = false;
    int switches = 0;
    VARIANT_BOOL loadMode = VARIANT_FALSE;
    HRESULT switchOnFailure = S_OK;
};

// A class that offers neither row clearing nor a load mode.
class FakePlainClass final : public FakeComObject<FakePlainClass, IUnknown> {};

class FakeClassContainer final : public FakeComObject<FakeClassContainer, IClassContainer> {
public:
    HRESULT get_ClassByName(BSTR name, IUnknown** table) noexcept override {
        *table = nullptr;
        // The lookup is by exact text, case included.
        const auto it = classes.find(std::u16string(platform::com::BstrView(name)));
        if (it == classes.end()) {
            // An unknown name gives a success code and a null table, so SUCCEEDED alone does not
            // tell a caller that it has a class.
            return S_FALSE;
        }
        // CopyTo adds a reference for the caller; the map keeps its own.
        return it->second.CopyTo(table);
    }

    // Not used by these tests.
    HRESULT get_Count(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_Name(LONG, BSTR*) noexcept override { return E_NOTIMPL; }

    HRESULT get_Class(LONG, IUnknown**) noexcept override { return E_NOTIMPL; }

    HRESULT Add(BSTR, IUnknown*) noexcept override { return E_NOTIMPL; }

    HRESULT Remove(BSTR) noexcept override { return E_NOTIMPL; }

    std::map<std::u16string, ComPtr<IUnknown>> classes;
};

class FakeSolveContext final : public FakeComObject<FakeSolveContext, ISolveContext> {
public:
    HRESULT get_Classes(IClassContainer** result) noexcept override {
        // A failure code set by the test wins over a container that is set.
        if (FAILED(failure)) {
            *result = nullptr;
            return failure;
        }
        return classes.CopyTo(result);
    }

    // Not used by these tests.
    HRESULT get_Name(BSTR*) noexcept override { return E_NOTIMPL; }

    HRESULT get_Solver(IUnknown**) noexcept override { return E_NOTIMPL; }

    HRESULT putref_Solver(IUnknown*) noexcept override { return E_NOTIMPL; }

    HRESULT get_Agents(INamedSet**) noexcept override { return E_NOTIMPL; }

    HRESULT get_Result(ITQResult**) noexcept override { return E_NOTIMPL; }

    HRESULT get_Locating(ILocator**) noexcept override { return E_NOTIMPL; }

    HRESULT get_NetworkDataset(INetworkDataset**) noexcept override { return E_NOTIMPL; }

    HRESULT get_TraversalResult(ITraversalResult**) noexcept override { return E_NOTIMPL; }

    HRESULT get_SpatialReference(ISpatialReference**) noexcept override { return E_NOTIMPL; }

    HRESULT get_Workspace(IWorkspace**) noexcept override { return E_NOTIMPL; }

    HRESULT get_ClassStore(IPerClassStore**) noexcept override { return E_NOTIMPL; }

    HRESULT get_LocationSettings(ILocationSettings**) noexcept override { return E_NOTIMPL; }

    ComPtr<IClassContainer> classes;
    // Only failing codes count: S_FALSE here would still hand out the container.
    HRESULT failure = S_OK;
};

class FakeParameter final : public FakeComObject<FakeParameter, IAttributeParameter> {
public:
    HRESULT get_Name(BSTR* result) noexcept override {
        *result = platform::com::AllocBstr(name);
        return *result ? S_OK : E_OUTOFMEMORY;
    }

    // VariantCopy clears the destination first, so the caller must pass an initialised VARIANT; a
    // text value is duplicated, not shared.
    HRESULT get_Value(VARIANT* result) noexcept override { return VariantCopy(result, &value); }

    HRESULT get_UsageType(LONG* result) noexcept override {
        *result = usage;
        // The usage is written even when a failure is returned, so a test can set the two
        // independently.
        return usageFailure;
    }

    // Not used by these tests.
    HRESULT put_Value(VARIANT) noexcept override { return E_NOTIMPL; }

    HRESULT get_VarType(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_DefaultValue(VARIANT*) noexcept override { return E_NOTIMPL; }

    std::u16string name;
    HxCore::Variant value;
    LONG usage = 0;
    HRESULT usageFailure = S_OK;
};

class FakeParameterList final : public FakeComObject<FakeParameterList, IAttributeParameterList> {
public:
    HRESULT get_Count(LONG* count) noexcept override {
        *count = static_cast<LONG>(parameters.size());
        return S_OK;
    }

    HRESULT get_Element(LONG index, IUnknown** element) noexcept override {
        // The sign is tested before the cast, which would turn -1 into a huge index. With three
        // parameters, 0 to 2 are valid.
        if (index < 0 || static_cast<size_t>(index) >= parameters.size()) {
            *element = nullptr;
            return E_INVALIDARG;
        }
        return parameters[static_cast<size_t>(index)].CopyTo(element);
    }

    // Plain IUnknown pointers, so a caller has to ask an element for IAttributeParameter, and a
    // test can put in an object that lacks it.
    std::vector<ComPtr<IUnknown>> parameters;
};

class FakeAttribute final : public FakeComObject<FakeAttribute, IParameterizedAttribute> {
public:
    HRESULT get_Parameters(IAttributeParameterList** result) noexcept override {
        // Hands out the list set by the test, with a reference for the caller.
        return parameters.CopyTo(result);
    }

    ComPtr<IAttributeParameterList> parameters;
};

// Error information of a data provider: its own description, and record 0 with another one.
class FakeErrorWithRecords final : public FakeComObject<FakeErrorWithRecords, IErrorInfo, IErrorRecords> {
public:
    // IErrorInfo
    HRESULT GetGUID(GUID* guid) noexcept override {
        *guid = GUID_NULL;
        return S_OK;
    }

    // A null BSTR counts as an empty text, so having no source is still a success.
    HRESULT GetSource(BSTR* source) noexcept override {
        *source = nullptr;
        return S_OK;
    }

    // The text a reader gets if it ignores the records; record 0 gives that of first instead.
    HRESULT GetDescription(BSTR* description) noexcept override {
        *description = platform::com::AllocBstr(own);
        return S_OK;
    }

    HRESULT GetHelpFile(BSTR* helpFile) noexcept override {
        *helpFile = nullptr;
        return S_OK;
    }

    HRESULT GetHelpContext(DWORD* helpContext) noexcept override {
        *helpContext = 0;
        return S_OK;
    }

    // IErrorRecords
    HRESULT AddErrorRecord(void*, DWORD, void*, IUnknown*, DWORD) noexcept override { return E_NOTIMPL; }

    HRESULT GetBasicErrorInfo(ULONG, void*) noexcept override { return E_NOTIMPL; }

    HRESULT GetCustomErrorObject(ULONG, REFIID, IUnknown**) noexcept override { return E_NOTIMPL; }

    HRESULT GetErrorInfo(ULONG record, LCID, IErrorInfo** info) noexcept override {
        // Record numbers start at 0 and GetRecordCount reports 1, so any other number is out of
        // range.
        if (record != 0) {
            *info = nullptr;
            return DISP_E_BADINDEX;
        }
        // A separate error object with its own description, which a test has to set beforehand.
        return first.CopyTo(info);
    }

    HRESULT GetErrorParameters(ULONG, void*) noexcept override { return E_NOTIMPL; }

    HRESULT GetRecordCount(ULONG* count) noexcept override {
        *count = 1;
        return S_OK;
    }

    std::u16string own;
    ComPtr<IErrorInfo> first;
};

}  // namespace meridane::testing
