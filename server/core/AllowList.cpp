// SPDX-License-Identifier: GPL-3.0-or-later
#include "AllowList.h"

#include <charconv>

// Turns the configured entries into masked networks and checks client addresses against them. Add
// parses one entry, reduces the IPv4-mapped form to plain IPv4 and stores it only after every
// check has passed, so a refused entry leaves the list as it was. Allows and Describe then work
// from those stored networks.
std::string AllowList::Add(std::string_view entry)
{
    std::string_view addressText = entry;
    std::string_view prefixText;
    if (std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
        addressText = entry.substr(0, slash);
        prefixText = entry.substr(slash + 1);
    }
    std::optional<SourceAddress> address = SourceAddress::Parse(addressText);
    if (!address)
        return "\"" + std::string(entry) + "\" is not a numeric IPv4 or IPv6 address";
    // A mapped address was turned into IPv4; its prefix counts the 96 bits of the mapping too.
    const bool mapped = !address->V6 && addressText.find(':') != std::string_view::npos;
    unsigned prefix = address->Bits();
    if (!prefixText.empty() || entry.back() == '/') {
        unsigned value = 0;
        auto [end, error] = std::from_chars(prefixText.data(), prefixText.data() + prefixText.size(), value);
        unsigned most = mapped ? 128 : address->Bits();
        if (error != std::errc() || end != prefixText.data() + prefixText.size() || value > most)
            return "\"" + std::string(entry) + "\" has no prefix length from 0 to " + std::to_string(most);
        // Keeps the subtraction below from wrapping around: 104 becomes 8, while 95 would become a
        // huge unsigned number.
        if (mapped && value < 96)
            return "\"" + std::string(entry) +
                   "\" reaches beyond the IPv4-mapped addresses (prefix below 96)";
        prefix = mapped ? value - 96 : value;
    }
    FNetworks.push_back({address->Masked(prefix), prefix});
    return {};
}

bool AllowList::Allows(const SourceAddress& address) const
{
    // Without this, an unconfigured list would refuse everyone.
    if (FNetworks.empty())
        return true;
    for (const Network& network : FNetworks) {
        if (address.InNetwork(network.Address, network.Prefix))
            return true;
    }
    return false;
}

std::string AllowList::Describe() const
{
    std::string text;
    for (const Network& network : FNetworks) {
        if (!text.empty())
            text += ", ";
        text += network.Address.ToString() + "/" + std::to_string(network.Prefix);
    }
    return text;
}
