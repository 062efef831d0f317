#include "InterfaceReader.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

InterfaceReader::InterfaceReader(std::string countersPath, AddressSource addressSource,
                                 std::string addressesPath)
    : FCountersPath(std::move(countersPath))
    , FAddressSource(addressSource)
    , FAddressesPath(std::move(addressesPath))
{}

bool InterfaceReader::ReadFile(const std::string& path, std::string& text)
{
    text.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        FLastError = path + ": " + std::strerror(errno);
        return false;
    }
    // /proc files report no size, so read until the end. Files beyond 1 MiB are not ours.
    constexpr std::size_t Limit = 1 << 20;
    char buffer[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            FLastError = path + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > Limit) {
            FLastError = path + ": file too large";
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
}

bool InterfaceReader::Read(InterfaceTable& table)
{
    if (!ReadFile(FCountersPath, FText))
        return false;
    if (!ParseNetDev(FText, FScratch)) {
        FLastError = FCountersPath + ": no interface found";
        return false;
    }
    switch (FAddressSource) {
    case AddressSource::System:
        ApplySystemAddresses(FScratch);
        break;
    case AddressSource::File:
        if (ReadFile(FAddressesPath, FText))
            ApplyAddressList(FText, FScratch);
        break;
    case AddressSource::None:
        break;
    }
    std::swap(table, FScratch);
    return true;
}

void InterfaceReader::ApplySystemAddresses(InterfaceTable& table)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return;
    // The kernel lists an interface's primary address first; addresses with a label of their
    // own ("eth0:1") carry that label as their name and so never match the interface itself.
    std::vector<bool> done(table.Interfaces.size(), false);
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name)
            continue;
        for (std::size_t i = 0; i < table.Interfaces.size(); ++i) {
            if (done[i] || table.Interfaces[i].Name != entry->ifa_name)
                continue;
            char text[INET_ADDRSTRLEN];
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
                table.Interfaces[i].Address = text;
            done[i] = true;
        }
    }
    ::freeifaddrs(list);
}
