#include "SampleHistory.h"

#include <algorithm>

void SampleHistory::push_back(Sample value)
{
    if (FCount == FBuffer.size()) {
        std::vector<Sample> grown(FBuffer.empty() ? 64 : FBuffer.size() * 2);
        for (std::size_t i = 0; i < FCount; ++i)
            grown[i] = (*this)[i];
        FBuffer.swap(grown);
        FHead = 0;
    }
    FBuffer[(FHead + FCount) & (FBuffer.size() - 1)] = value;
    ++FCount;
}

void SampleHistory::pop_front()
{
    if (FCount == 0)
        return;
    FHead = (FHead + 1) & (FBuffer.size() - 1);
    --FCount;
}

void SampleHistory::clear()
{
    FHead = 0;
    FCount = 0;
}

void SampleHistory::TrimTo(std::int64_t width)
{
    if (FCount <= 1)
        return;
    const std::int64_t keep = std::max<std::int64_t>(width, 0);
    if (static_cast<std::int64_t>(FCount) <= keep)
        return;
    const std::size_t drop = FCount - static_cast<std::size_t>(keep);
    FHead = (FHead + drop) & (FBuffer.size() - 1);
    FCount -= drop;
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
    const Sample* data = FBuffer.data();
    const std::size_t firstRun = std::min(FCount, FBuffer.size() - FHead);
    std::int32_t best = MaxOf(data + FHead, data + FHead + firstRun, INT32_MIN);
    return MaxOf(data, data + (FCount - firstRun), best);
}
