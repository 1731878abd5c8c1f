/*
 * Switches an output class into load mode and back again around a writer's work. Attach optionally
 * deletes the rows, then sets the mode; Release, run by the destructor or by the next Attach,
 * resets it. A non-null class_ means that this guard switched the mode on and still has to switch
 * it off.
 */
#include "com/OutputClassLoadGuard.h"

#include "host/interfaces/data.h"
#include "platform/com/errorinfo.h"
#include "platform/hxcore/string.h"

#include "com/constants.h"

namespace meridane {

OutputClassLoadGuard::OutputClassLoadGuard(ISolveContext* context, BSTR name, bool clear) noexcept
    : clear_(clear) {
    // Taking the name before anything else frees it on every path, even with a null context.
    HxCore::BString taken;
    taken.Attach(name);
    if (context) {
        ComPtr<IClassContainer> classes;
        ComPtr<IUnknown> found;
        if (SUCCEEDED(context->get_Classes(classes.GetAddressOf())) && classes &&
            SUCCEEDED(classes->get_ClassByName(taken, found.GetAddressOf())) && found) {
            Attach(found.Get());
        }
    }
}

OutputClassLoadGuard::~OutputClassLoadGuard() {
    Release();
}

void OutputClassLoadGuard::Attach(IUnknown* outputClass) noexcept {
    if (!outputClass) {
        return;
    }
    Release();
    if (clear_) {
        ComPtr<IRowClearing> rows;
        if (SUCCEEDED(outputClass->QueryInterface(IID_PPV_ARGS(rows.GetAddressOf())))) {
            rows->DeleteRows(EmptyBstr(), 0, 0);
        }
    }
    ComPtr<ILoadMode> loadMode;
    if (SUCCEEDED(outputClass->QueryInterface(IID_PPV_ARGS(loadMode.GetAddressOf()))) &&
        SUCCEEDED(loadMode->put_LoadMode(VARIANT_TRUE))) {
        class_ = outputClass;
    }
}

void OutputClassLoadGuard::Release() noexcept {
    if (!class_) {
        return;
    }
    // Switching the mode off may clear the thread's error information; the owner's error is put back.
    ComPtr<IErrorInfo> pending;
    // GetErrorInfo also removes the error object from the thread, so it has to be set again below.
    // S_FALSE means there was none.
    const HRESULT saved = GetErrorInfo(0, pending.GetAddressOf());
    ComPtr<ILoadMode> loadMode;
    if (SUCCEEDED(class_->QueryInterface(IID_PPV_ARGS(loadMode.GetAddressOf())))) {
        loadMode->put_LoadMode(VARIANT_FALSE);
    }
    if (saved == S_OK && pending) {
        SetErrorInfo(0, pending.Get());
    }
    class_ = nullptr;
}

}  // namespace meridane
