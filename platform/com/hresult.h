/*
 * Supplies the result codes that the COM code returns and the tests that read them. Success or
 * failure lies in the sign: codes with the top bit set are negative as HRESULT and mean failure.
 * Win32 codes are plain positive numbers, so they must pass through HRESULT_FROM_WIN32 before
 * SUCCEEDED or FAILED can judge them.
 */
#pragma once

// HRESULT and Win32 error codes with their Windows values.

#include "platform/com/types.h"

// True for S_FALSE as well; compare with S_OK where the two differ in meaning.
constexpr bool SUCCEEDED(HRESULT hr) noexcept {
    return hr >= 0;
}

constexpr bool FAILED(HRESULT hr) noexcept {
    return hr < 0;
}

// Builds an HRESULT from its bits; the cast keeps the Windows bit pattern in the signed type.
constexpr HRESULT MakeHResult(uint32_t bits) noexcept {
    return static_cast<HRESULT>(bits);
}

inline constexpr HRESULT S_OK = 0;
// A success code with a negative answer, as when GetErrorInfo finds no error object for the
// thread.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
inline constexpr HRESULT E_POINTER = MakeHResult(0x80004003u);
inline constexpr HRESULT E_ABORT = MakeHResult(0x80004004u);
inline constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFFu);
// This code and the next three are wrapped Win32 errors: 0x80070005 is what HRESULT_FROM_WIN32
// makes of ERROR_ACCESS_DENIED (5), and 0x80070057 of ERROR_INVALID_PARAMETER (87).
inline constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005u);
inline constexpr HRESULT E_HANDLE = MakeHResult(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);
inline constexpr HRESULT REGDB_E_READREGDB = MakeHResult(0x80040150u);
inline constexpr HRESULT REGDB_E_WRITEREGDB = MakeHResult(0x80040151u);
inline constexpr HRESULT SELFREG_E_CLASS = MakeHResult(0x80040201u);
inline constexpr HRESULT CO_E_OBJISREG = MakeHResult(0x800401FCu);
inline constexpr HRESULT CO_E_OBJNOTREG = MakeHResult(0x800401FBu);
inline constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3u);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHResult(0x80020004u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHResult(0x80020005u);
inline constexpr HRESULT DISP_E_BADVARTYPE = MakeHResult(0x80020008u);
inline constexpr HRESULT DISP_E_OVERFLOW = MakeHResult(0x8002000Au);
inline constexpr HRESULT DISP_E_BADINDEX = MakeHResult(0x8002000Bu);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = MakeHResult(0x8002000Du);
inline constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHResult(0x80030001u);
// Differs from E_ACCESSDENIED (0x80070005) in the facility bits, so a test for one misses the
// other.
inline constexpr HRESULT STG_E_ACCESSDENIED = MakeHResult(0x80030005u);
inline constexpr HRESULT STG_E_READFAULT = MakeHResult(0x8003001Eu);
inline constexpr HRESULT STG_E_WRITEFAULT = MakeHResult(0x8003001Du);
inline constexpr HRESULT STG_E_INVALIDPOINTER = MakeHResult(0x80030009u);
inline constexpr HRESULT STG_E_MEDIUMFULL = MakeHResult(0x80030070u);

// Win32 error codes (LONG results of the registry calls).
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_PATH_NOT_FOUND = 3;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
// Wraps to 0x80070008, which is not E_OUTOFMEMORY; only ERROR_OUTOFMEMORY (14, 0x0E) wraps to
// that.
inline constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;

// Zero stays S_OK and a negative value, already a failure HRESULT, passes through unchanged, so
// converting twice does no harm. A positive code keeps its low 16 bits under 0x8007:
// ERROR_MORE_DATA (234, 0xEA) becomes 0x800700EA.
constexpr HRESULT HRESULT_FROM_WIN32(LONG error) noexcept {
    return error <= 0 ? static_cast<HRESULT>(error)
                      : MakeHResult((static_cast<uint32_t>(error) & 0x0000FFFFu) | 0x80070000u);
}
