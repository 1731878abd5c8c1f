#pragma once

// The library's location-allocation solver and the classes it creates by CLSID, run in the benchmark's own
// process: the module attached as the library's attach does (its string table gives the solver's texts),
// the classes registered for the process, and the thread's error text.

#include <string>

#include "platform/com/bstr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/testing.h"
#include "platform/hxcore/string.h"
#include "platform/os/module.h"
#include "platform/text/utf.h"

#include "com/ClassFactory.h"
#include "com/Module.h"
#include "com/clsids.h"
#include "odmatrix/TQODCostMatrixResult.h"
#include "odmatrix/TQODCostMatrixSolver.h"
#include "solver/TQAttributeParameterValue.h"
#include "solver/TQAttributeParameterValueArray.h"
#include "solver/TQNavigator.h"
#include "solver/TQSolverConfiguration.h"
#include "solver/TransactionInSnapshotIsolationMode.h"

namespace meridane::bench {

inline void ModuleAnchor() {}

// The program's module attached for the object's lifetime.
struct ModuleAttachment {
    ModuleAttachment() : module(platform::os::ModuleOfAddress(reinterpret_cast<const void*>(&ModuleAnchor))) {
        ModuleMain(module, DLL_PROCESS_ATTACH);
    }

    ~ModuleAttachment() { ModuleMain(module, DLL_PROCESS_DETACH); }

    HMODULE module;
};

template <typename T>
HRESULT CreateLibraryObject(IUnknown* outer, REFIID iid, void** object) {
    static IClassFactory* const factory = ClassFactory<T>::Create();
    return factory->CreateInstance(outer, iid, object);
}

// The classes the solve creates by CLSID, registered for the object's lifetime.
struct LibraryClassRegistrations {
    using Registration = platform::com::testing::ScopedClassRegistration;

    bool Registered() const {
        for (const Registration& registration : registrations) {
            if (FAILED(registration.Result())) {
                return false;
            }
        }
        return true;
    }

    const Registration registrations[7] = {
        {CLSID_TQSolverConfiguration, CreateLibraryObject<TQSolverConfiguration>},
        {CLSID_TQODCostMatrixSolver, CreateLibraryObject<TQODCostMatrixSolver>},
        {CLSID_TQODCostMatrixResult,
         CreateLibraryObject<TQODCostMatrixResult>,
         {CLSID_TQODCostMatrixResult,
          u"zantMeridane.TQODCostMatrixResult.1",
          {},
          u"TQODCostMatrixResult",
          {}}},
        {CLSID_TransactionInSnapshotIsolationMode, CreateLibraryObject<TransactionInSnapshotIsolationMode>},
        {CLSID_TQNavigator, CreateLibraryObject<TQNavigator>},
        {CLSID_TQAttributeParameterValue, CreateLibraryObject<TQAttributeParameterValue>},
        {CLSID_TQAttributeParameterValueArray, CreateLibraryObject<TQAttributeParameterValueArray>},
    };
};

// The thread's error text, taken.
inline std::string ThreadErrorText() {
    ComPtr<IErrorInfo> info;
    BSTR text = nullptr;
    if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info || FAILED(info->GetDescription(&text))) {
        return {};
    }
    HxCore::BString description;
    description.Attach(text);
    return platform::text::ToUtf8(description.View());
}

}  // namespace meridane::bench
