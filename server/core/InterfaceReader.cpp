#include "InterfaceReader.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// Reads fd from its start, handing each piece to onPiece; false (errno set) when reading fails.
template <typename OnPiece> bool ReadFromStart(int fd, OnPiece&& onPiece)
{
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!onPiece(std::string_view(buffer, static_cast<std::size_t>(n))))
            return true;
    }
}

} // namespace

InterfaceReader::InterfaceReader(std::string countersPath, AddressSource addressSource,
                                 std::string addressesPath)
    : FCountersPath(std::move(countersPath))
    , FAddressSource(addressSource)
    , FAddressesPath(std::move(addressesPath))
{
    if (FAddressSource == AddressSource::System)
        FScratch.AddressLookup = [this](std::string_view name) { return SystemAddress(name); };
}

InterfaceReader::~InterfaceReader()
{
    for (int fd : {FCountersFd, FAddressesFd, FQuerySocket})
        if (fd >= 0)
            ::close(fd);
}

bool InterfaceReader::Reopen(const std::string& path, int& fd)
{
    struct stat named
    {};
    struct stat open
    {};
    if (fd >= 0 && ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 &&
        named.st_dev == open.st_dev && named.st_ino == open.st_ino)
        return true;
    int fresh = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fresh < 0) {
        const int error = errno;
        FLastError = path + ": " + std::strerror(error);
        if (fd >= 0 && error != ENOENT)
            return true; // no descriptor to spare: the file kept open will do
        return false;
    }
    if (fd >= 0)
        ::close(fd);
    fd = fresh;
    return true;
}

bool InterfaceReader::Read(InterfaceTable& table)
{
    if (!Reopen(FCountersPath, FCountersFd))
        return false;
    NetDevParser parser(FScratch);
    if (!ReadFromStart(FCountersFd, [&](std::string_view piece) {
            parser.Feed(piece);
            return true;
        })) {
        FLastError = FCountersPath + ": " + std::strerror(errno);
        parser.Finish();
        return false;
    }
    if (!parser.Finish()) {
        FLastError = FCountersPath + ": no interface found";
        return false;
    }
    if (FAddressSource == AddressSource::File && ReadAddressList())
        ApplyAddressList(FAddressText, FScratch);
    std::swap(table, FScratch);
    FScratch.AddressLookup = table.AddressLookup;
    return true;
}

bool InterfaceReader::ReadAddressList()
{
    // A short list for tests: read whole, up to 1 MiB.
    constexpr std::size_t Limit = 1 << 20;
    FAddressText.clear();
    if (!Reopen(FAddressesPath, FAddressesFd))
        return false;
    bool ok = ReadFromStart(FAddressesFd, [&](std::string_view piece) {
        FAddressText += piece;
        return FAddressText.size() <= Limit;
    });
    return ok && FAddressText.size() <= Limit;
}

std::string InterfaceReader::SystemAddress(std::string_view name)
{
    // The kernel answers with the interface's primary address; addresses with a label of their
    // own ("eth0:1") are not the interface's.
    ifreq request{};
    if (name.size() >= sizeof request.ifr_name)
        return "0.0.0.0";
    if (FQuerySocket < 0)
        FQuerySocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (FQuerySocket < 0)
        return "0.0.0.0";
    std::memcpy(request.ifr_name, name.data(), name.size());
    request.ifr_addr.sa_family = AF_INET;
    if (::ioctl(FQuerySocket, SIOCGIFADDR, &request) != 0 || request.ifr_addr.sa_family != AF_INET)
        return "0.0.0.0";
    char text[INET_ADDRSTRLEN];
    const auto* address = reinterpret_cast<const sockaddr_in*>(&request.ifr_addr);
    if (!::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
        return "0.0.0.0";
    return text;
}
