// Memory running out inside the test program: while a guard lives, every
// allocation through operator new fails from a chosen one on. Its own file,
// so that the compiler never sees the replaced operators paired with a caller.
#pragma once

namespace support {

class FailingAllocations {
public:
    // Lets `allowed` allocations through, then fails every later one.
    explicit FailingAllocations(long allowed);
    ~FailingAllocations();
    FailingAllocations(FailingAllocations const&) = delete;
    FailingAllocations& operator=(FailingAllocations const&) = delete;

    // Whether some allocation failed.
    bool fired() const;
};

}  // namespace support
