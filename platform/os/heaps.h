#pragma once

// Win32 heaps. The process heap is the hooked allocator; a private heap (HeapCreate) is a pool whose blocks
// all go at once with HeapDestroy. A private heap serves one thread and has no lock.

#include "platform/com/types.h"

inline constexpr DWORD HEAP_NO_SERIALIZE = 0x1;
inline constexpr DWORD HEAP_ZERO_MEMORY = 0x8;

HANDLE GetProcessHeap() noexcept;
HANDLE HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize) noexcept;
BOOL HeapDestroy(HANDLE heap) noexcept;
// Null on failure (an injected one included). Each HeapCreate and HeapAlloc counts as one hooked allocation.
void* HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) noexcept;
void* HeapReAlloc(HANDLE heap, DWORD flags, void* block, SIZE_T size) noexcept;
BOOL HeapFree(HANDLE heap, DWORD flags, void* block) noexcept;
// The size asked for when the block was allocated; (SIZE_T)-1 for a null block.
SIZE_T HeapSize(HANDLE heap, DWORD flags, const void* block) noexcept;
