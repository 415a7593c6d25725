// The global allocation functions of a test executable, replaced so that a test can make the
// allocations of one thread fail as where memory has run out: include this header in exactly one
// source file of the executable, and set the thread's counters below.
#pragma once

#include <cstdlib>
#include <new>

namespace testsupport
{
// Allocations on this thread that still succeed before one fails; negative: none fails.
inline thread_local long t_nAllocationsBeforeFailure = -1;
// While set, every allocation on this thread fails.
inline thread_local bool t_bNoMemory = false;
} // namespace testsupport

void* operator new(std::size_t nSize)
{
    if (testsupport::t_bNoMemory)
        throw std::bad_alloc();
    if (testsupport::t_nAllocationsBeforeFailure >= 0 && testsupport::t_nAllocationsBeforeFailure-- == 0)
        throw std::bad_alloc();
    if (void* p = std::malloc(nSize != 0 ? nSize : 1))
        return p;
    throw std::bad_alloc();
}

// Not inlined: the compiler would take the free inside for a mismatch with the news it sees (the
// toolkit's among them).
__attribute__((noinline)) void operator delete(void* p) noexcept
{
    std::free(p);
}

__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void* operator new[](std::size_t nSize)
{
    return operator new(nSize);
}

void operator delete[](void* p) noexcept
{
    operator delete(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    operator delete(p);
}
