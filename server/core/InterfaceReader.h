#pragma once

#include "InterfaceTable.h"

#include <string>

/// Where the server reads its interfaces from: by default the kernel's counters in /proc/net/dev
/// and the addresses with SIOCGIFADDR, asked only for the interfaces that clients look at. For
/// tests, a file in the /proc/net/dev layout replaces the counters, and the addresses come from
/// an address list file ("name a.b.c.d" lines) or, without one, are all "0.0.0.0".
///
/// The counters file stays open and is read again from its start at every reading, so a reading
/// needs no new descriptor even when the process has none to spare; a file replaced by another
/// (renamed over it) is opened again.
class InterfaceReader
{
public:
    enum class AddressSource
    {
        System, // SIOCGIFADDR: the first IPv4 address of each interface
        File,   // an address list, read again on every reading
        None,   // every interface reports "0.0.0.0"
    };

    static constexpr const char* SystemCounters = "/proc/net/dev";

    InterfaceReader(std::string countersPath, AddressSource addressSource, std::string addressesPath = {});
    ~InterfaceReader();
    InterfaceReader(const InterfaceReader&) = delete;
    InterfaceReader& operator=(const InterfaceReader&) = delete;

    /// Takes one reading into table. False when the counters cannot be read or hold no
    /// interface; table is then unchanged. A missing address list only leaves addresses at "0.0.0.0".
    bool Read(InterfaceTable& table);

    /// Why the last Read failed.
    const std::string& LastError() const { return FLastError; }

private:
    /// The descriptor of path, kept open in fd and opened again when the file was replaced.
    bool Reopen(const std::string& path, int& fd);
    bool ReadAddressList();
    std::string SystemAddress(std::string_view name);

    std::string FCountersPath;
    AddressSource FAddressSource;
    std::string FAddressesPath;
    int FCountersFd = -1;
    int FAddressesFd = -1;
    int FQuerySocket = -1;    // for SIOCGIFADDR
    std::string FAddressText; // the address list, reused between readings
    InterfaceTable FScratch;
    std::string FLastError;
};
