// SPDX-License-Identifier: GPL-3.0-or-later
#include "SampleHistory.h"

#include <algorithm>

// Keeps entries in a power-of-two ring that starts at FHead, with a cached signed maximum.
// Appending can only raise that maximum. Removal goes through Forget, which marks the cache stale
// when an entry equal to it leaves; MaxSigned then rescans on demand.
void SampleHistory::push_back(Sample value)
{
    if (FCount == FBuffer.size()) {
        std::vector<Sample> grown(FBuffer.empty() ? 64 : FBuffer.size() * 2);
        // Copying in logical order unrolls the ring, so the head can restart at 0; doubling from
        // 64 keeps the index masks valid.
        for (std::size_t i = 0; i < FCount; ++i)
            grown[i] = (*this)[i];
        FBuffer.swap(grown);
        FHead = 0;
    }
    FBuffer[(FHead + FCount) & (FBuffer.size() - 1)] = value;
    ++FCount;
    const auto v = static_cast<std::int32_t>(value);
    // A first entry is the maximum by itself, so it also revives a stale cache; with more entries
    // a stale cache waits for MaxSigned.
    if (FCount == 1) {
        FMax = v;
        FMaxValid = true;
    } else if (FMaxValid && v > FMax) {
        FMax = v;
    }
}

void SampleHistory::Forget(std::size_t count)
{
    const std::size_t mask = FBuffer.size() - 1;
    // Stops at the first match; a duplicate maximum left behind only costs a rescan.
    for (std::size_t i = 0; i < count && FMaxValid; ++i)
        FMaxValid = static_cast<std::int32_t>(FBuffer[(FHead + i) & mask]) != FMax;
    FHead = (FHead + count) & mask;
    FCount -= count;
}

void SampleHistory::pop_front()
{
    if (FCount == 0)
        return;
    Forget(1);
}

void SampleHistory::clear()
{
    FHead = 0;
    FCount = 0;
    FMax = 0;
    FMaxValid = true;
}

void SampleHistory::TrimTo(std::int64_t width)
{
    if (FCount <= 1)
        return;
    const std::int64_t keep = std::max<std::int64_t>(width, 0);
    if (static_cast<std::int64_t>(FCount) <= keep)
        return;
    Forget(FCount - static_cast<std::size_t>(keep));
}

namespace {
std::int32_t MaxOf(const Sample* first, const Sample* last, std::int32_t best)
{
    for (; first != last; ++first) {
        const auto v = static_cast<std::int32_t>(*first);
        best = v > best ? v : best;
    }
    return best;
}
} // namespace

std::int32_t SampleHistory::MaxSigned() const
{
    if (FCount == 0)
        return 0;
    if (FMaxValid)
        return FMax;
    const Sample* data = FBuffer.data();
    // With 64 slots, head 60 and 10 entries, the first run is slots 60 to 63 and the second slots
    // 0 to 5.
    const std::size_t firstRun = std::min(FCount, FBuffer.size() - FHead);
    std::int32_t best = MaxOf(data + FHead, data + FHead + firstRun, INT32_MIN);
    FMax = MaxOf(data, data + (FCount - firstRun), best);
    FMaxValid = true;
    return FMax;
}
