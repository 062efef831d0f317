// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "InterfaceDetails.h"
#include "InterfaceTable.h"

#include <string>

struct ifreq;

/// Where the server reads its interfaces from: by default the kernel's counters in /proc/net/dev
/// and the addresses with SIOCGIFADDR, asked only for the interfaces that clients look at. For
/// tests, a file in the /proc/net/dev layout replaces the counters, and the addresses come from
/// an address list file ("name a.b.c.d" lines) or, without one, are all "0.0.0.0".
///
/// The counters file stays open and is read again from its start at every reading, so a reading
/// needs no new descriptor even when the process has none to spare; a file replaced by another
/// (renamed over it) is opened again.
///
/// As InterfaceDetails it answers from the kernel (SIOCGIFFLAGS, /proc/net/route and
/// /proc/net/ipv6_route) with the system's addresses, and from the address list's flags words
/// ("name a.b.c.d up,default") otherwise; interfaces without flags there are up.
class InterfaceReader : public InterfaceDetails
{
public:
    enum class AddressSource
    {
        System, // SIOCGIFADDR: the first IPv4 address of each interface
        File,   // an address list, read again on every reading
        None,   // every interface reports "0.0.0.0"
    };

    static constexpr const char* SystemCounters = "/proc/net/dev";
    static constexpr const char* SystemBootId = "/proc/sys/kernel/random/boot_id";

    InterfaceReader(std::string countersPath, AddressSource addressSource, std::string addressesPath = {},
                    std::string bootIdPath = SystemBootId);
    ~InterfaceReader() override;
    InterfaceReader(const InterfaceReader&) = delete;
    InterfaceReader& operator=(const InterfaceReader&) = delete;

    /// Takes one reading into table. False when the counters cannot be read or hold no
    /// interface; table is then unchanged. A missing address list only leaves addresses at "0.0.0.0".
    bool Read(InterfaceTable& table);

    /// Why the last Read failed.
    const std::string& LastError() const { return FLastError; }

    std::vector<std::string> DefaultRouteInterfaces() override;
    InterfaceFlags LinkFlags(std::string_view name) override;
    std::optional<std::string> BootId() override;

private:
    /// The descriptor of path, kept open in fd and opened again when the file was replaced.
    bool Reopen(const std::string& path, int& fd);
    bool ReadAddressList();
    std::string SystemAddress(std::string_view name);
    /// An interface ioctl on the query socket, with the name filled into result; false when it fails.
    bool Query(std::string_view name, unsigned long request, ifreq& result);

    std::string FCountersPath;
    AddressSource FAddressSource;
    std::string FAddressesPath;
    std::string FBootIdPath;
    int FCountersFd = -1;
    int FAddressesFd = -1;
    int FQuerySocket = -1;    // for SIOCGIFADDR
    std::string FAddressText; // the address list, reused between readings
    InterfaceTable FScratch;
    std::string FLastError;
};
