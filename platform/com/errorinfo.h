#pragma once

// Per-thread COM error information. CreateErrorInfo makes an object that answers ICreateErrorInfo and
// IErrorInfo; SetErrorInfo stores an error object for the calling thread and GetErrorInfo hands it over.

#include "platform/com/interfaces.h"
#include "platform/com/types.h"

// A new error object with every field empty (null texts, GUID_NULL, context 0); E_OUTOFMEMORY when it cannot
// be allocated.
HRESULT CreateErrorInfo(ICreateErrorInfo** info) noexcept;

// Replaces the calling thread's error object (null clears it). reserved must be 0.
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) noexcept;

// Transfers the calling thread's error object to *info and clears the thread's slot, so keeping an error
// across clean-up is GetErrorInfo followed by SetErrorInfo. S_FALSE with *info null when there is none.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) noexcept;
