// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/// Byte count of one direction for one sample. Values of 2^31 and above are possible
/// (a wrapped difference) and read as negative where a signed reading is asked for.
using Sample = std::uint32_t;

/// Samples of one direction, oldest first, in a ring buffer: appending and dropping the oldest
/// entry cost O(1) and allocate only when the history grows past its largest length so far.
/// The largest entry is cached, so that a history of hundreds of entries costs little per sample.
class SampleHistory
{
public:
    std::size_t size() const { return FCount; }
    bool empty() const { return FCount == 0; }

    /// Entry i counted from the oldest (0) to the newest (size() - 1); i must be below size().
    Sample operator[](std::size_t i) const { return FBuffer[(FHead + i) & (FBuffer.size() - 1)]; }
    Sample back() const { return (*this)[FCount - 1]; }

    void push_back(Sample value);
    void pop_front();
    void clear();

    /// Drops the oldest entries while the history is longer than width (a negative width counts as 0).
    /// A history of a single entry is left alone.
    void TrimTo(std::int64_t width);

    /// The largest entry read as a signed 32-bit number; 0 when the history is empty.
    /// Kept up to date as entries come and go: a full scan runs only after the largest entry left.
    std::int32_t MaxSigned() const;

private:
    void Forget(std::size_t count); // drops the `count` oldest entries

    mutable std::int32_t FMax = 0;
    mutable bool FMaxValid = true;
    std::vector<Sample> FBuffer; // capacity is zero or a power of two
    std::size_t FHead = 0;
    std::size_t FCount = 0;
};
