#pragma once

#include "InterfaceTable.h"

#include <string>

/// Where the server reads its interfaces from: by default the kernel's counters in /proc/net/dev
/// and the addresses from getifaddrs(). For tests, a file in the /proc/net/dev layout replaces
/// the counters, and the addresses come from an address list file ("name a.b.c.d" lines) or,
/// without one, are all "0.0.0.0".
class InterfaceReader
{
public:
    enum class AddressSource
    {
        System, // getifaddrs(): the first IPv4 address of each interface
        File,   // an address list, read again on every reading
        None,   // every interface reports "0.0.0.0"
    };

    static constexpr const char* SystemCounters = "/proc/net/dev";

    InterfaceReader(std::string countersPath, AddressSource addressSource, std::string addressesPath = {});

    /// Takes one reading into table. False when the counters cannot be read or hold no
    /// interface; table is then unchanged. A missing address list only leaves addresses at "0.0.0.0".
    bool Read(InterfaceTable& table);

    /// Why the last Read failed.
    const std::string& LastError() const { return FLastError; }

private:
    bool ReadFile(const std::string& path, std::string& text);
    void ApplySystemAddresses(InterfaceTable& table);

    std::string FCountersPath;
    AddressSource FAddressSource;
    std::string FAddressesPath;
    std::string FText; // reused between readings
    InterfaceTable FScratch;
    std::string FLastError;
};
