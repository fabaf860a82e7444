#include "tests/support/failing_allocations.h"

#include <cstdlib>
#include <new>

namespace {

// Allocations left before every later one fails; below 0, none fails.
long s_allocations_left = -1;
bool s_fired = false;

}  // namespace

// Every allocation of a test program that links this file comes through here.
void* operator new(std::size_t size)
{
    if (s_allocations_left == 0) {
        s_fired = true;
        throw std::bad_alloc();
    }
    if (s_allocations_left > 0)
        --s_allocations_left;
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace support {

FailingAllocations::FailingAllocations(long allowed)
{
    s_fired = false;
    s_allocations_left = allowed;
}

FailingAllocations::~FailingAllocations() { s_allocations_left = -1; }

bool FailingAllocations::fired() const { return s_fired; }

}  // namespace support
