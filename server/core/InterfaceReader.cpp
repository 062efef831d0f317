// SPDX-License-Identifier: GPL-3.0-or-later
#include "InterfaceReader.h"

#include <algorithm>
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
    // Descriptors are kept open between readings, so each pass has to go back to the start to see
    // the present contents.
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
        // Stopping early at the callback's wish is no error; callers with a size limit check it
        // themselves.
        if (!onPiece(std::string_view(buffer, static_cast<std::size_t>(n))))
            return true;
    }
}

/// Hands each line of the file at path to onLine (without its line end) until limit bytes
/// are read; lines longer than 4 KiB are skipped. False when the file cannot be opened.
template <typename OnLine> bool ReadLines(const char* path, std::size_t limit, OnLine&& onLine)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string line;
    bool tooLong = false;
    std::size_t total = 0;
    ReadFromStart(fd, [&](std::string_view piece) {
        total += piece.size();
        while (!piece.empty()) {
            std::size_t end = piece.find('\n');
            std::string_view part = piece.substr(0, end);
            // A piece may end in the middle of a line, so line collects the parts across calls.
            // Once a line passes 4096 bytes, tooLong stays set until its newline, and the rest of
            // it is dropped without growing the buffer.
            tooLong = tooLong || line.size() + part.size() > 4096;
            if (!tooLong)
                line += part;
            if (end == std::string_view::npos)
                break;
            piece.remove_prefix(end + 1);
            if (!tooLong)
                onLine(std::string_view(line));
            line.clear();
            tooLong = false;
        }
        // Checked after a whole piece, so the lines handed on can go past limit by up to one 16
        // KiB buffer.
        return total < limit;
    });
    // The last line may come without a newline.
    if (!line.empty() && !tooLong)
        onLine(std::string_view(line));
    ::close(fd);
    return true;
}

} // namespace

// Nothing is opened here; the files and the query socket are opened when first needed. The lookup
// captures this, and Read hands it on to the caller's table, so the reader must stay at its place
// and outlive the use of that lookup.
InterfaceReader::InterfaceReader(std::string countersPath, AddressSource addressSource,
                                 std::string addressesPath, std::string bootIdPath)
    : FCountersPath(std::move(countersPath))
    , FAddressSource(addressSource)
    , FAddressesPath(std::move(addressesPath))
    , FBootIdPath(std::move(bootIdPath))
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
    // The same device and inode mean that the path still names the open file. A file replaced by
    // renaming another over it has a different inode and is opened afresh.
    if (fd >= 0 && ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 &&
        named.st_dev == open.st_dev && named.st_ino == open.st_ino)
        return true;
    int fresh = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fresh < 0) {
        // Saved at once, because building the message may change errno.
        const int error = errno;
        FLastError = path + ": " + std::strerror(error);
        if (fd >= 0 && error != ENOENT)
            return true; // no descriptor to spare: the file kept open will do
        return false;
    }
    // The old descriptor is closed only now that the new one exists, so a failed open leaves it
    // usable.
    if (fd >= 0)
        ::close(fd);
    fd = fresh;
    return true;
}

// Parses into FScratch and swaps it with the caller's table only at the end, so a failed reading
// leaves that table as it was. The swapped-out table becomes the scratch of the next reading.
bool InterfaceReader::Read(InterfaceTable& table)
{
    if (!Reopen(FCountersPath, FCountersFd))
        return false;
    NetDevParser parser(FScratch);
    if (!ReadFromStart(FCountersFd, [&](std::string_view piece) {
            parser.Feed(piece);
            return true;
        })) {
        // The message is built before Finish, which could change errno.
        FLastError = FCountersPath + ": " + std::strerror(errno);
        parser.Finish();
        return false;
    }
    if (!parser.Finish()) {
        FLastError = FCountersPath + ": no interface found";
        return false;
    }
    // A missing or unreadable address list does not fail the reading: the counters are still
    // handed over, without the list applied.
    if (FAddressSource == AddressSource::File && ReadAddressList())
        ApplyAddressList(FAddressText, FScratch);
    std::swap(table, FScratch);
    // The swap gave the scratch whatever lookup the caller's table had, which need not be this
    // reader's, so it is set again for the next reading.
    FScratch.AddressLookup = table.AddressLookup;
    return true;
}

bool InterfaceReader::ReadAddressList()
{
    // A short list for tests: read whole, up to 1 MiB.
    constexpr std::size_t Limit = 1 << 20;
    // Cleared before the file is opened, so that a list that has gone away leaves no old entries
    // for DefaultRouteInterfaces and LinkFlags, which work from this text.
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
    request.ifr_addr.sa_family = AF_INET;
    if (!Query(name, SIOCGIFADDR, request) || request.ifr_addr.sa_family != AF_INET)
        return "0.0.0.0";
    char text[INET_ADDRSTRLEN];
    const auto* address = reinterpret_cast<const sockaddr_in*>(&request.ifr_addr);
    if (!::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
        return "0.0.0.0";
    return text;
}

bool InterfaceReader::Query(std::string_view name, unsigned long request, ifreq& result)
{
    // An equal length is refused too, as the name needs a terminating zero. The copy below adds
    // none, so callers pass a zeroed ifreq.
    if (name.size() >= sizeof result.ifr_name)
        return false;
    // The socket only serves as a handle for ioctl and sends nothing. It is kept for later
    // queries; if it cannot be created, the next query tries again.
    if (FQuerySocket < 0)
        FQuerySocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (FQuerySocket < 0)
        return false;
    std::memcpy(result.ifr_name, name.data(), name.size());
    return ::ioctl(FQuerySocket, request, &result) == 0;
}

std::vector<std::string> InterfaceReader::DefaultRouteInterfaces()
{
    std::vector<std::string> names;
    // An interface often holds both an IPv4 and an IPv6 default route, but is named once. The name
    // is copied, since the view points into a buffer that is reused.
    auto add = [&](std::string_view name) {
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.emplace_back(name);
    };
    if (FAddressSource != AddressSource::System) {
        ForEachAddressEntry(FAddressText,
                            [&](std::string_view name, std::string_view, std::string_view flags) {
                                if (ParseFlagWords(flags).Default)
                                    add(name);
                            });
        return names;
    }
    // Default routes come first in both tables; the limit keeps a router's full table from
    // holding up the server.
    constexpr std::size_t Limit = 1 << 20;
    // The results are ignored on purpose: a table that cannot be opened, such as the IPv6 one on a
    // kernel without IPv6, just adds no names.
    ReadLines("/proc/net/route", Limit,
              [&](std::string_view line) { add(RouteLines::DefaultRouteV4(line)); });
    ReadLines("/proc/net/ipv6_route", Limit,
              [&](std::string_view line) { add(RouteLines::DefaultRouteV6(line)); });
    return names;
}

InterfaceFlags InterfaceReader::LinkFlags(std::string_view name)
{
    if (FAddressSource != AddressSource::System) {
        // An interface that the list does not mention counts as up. If it is named more than once,
        // the last entry decides.
        InterfaceFlags flags = ParseFlagWords({});
        ForEachAddressEntry(FAddressText,
                            [&](std::string_view entry, std::string_view, std::string_view words) {
                                if (entry == name)
                                    flags = ParseFlagWords(words);
                            });
        flags.Default = false;
        return flags;
    }
    InterfaceFlags flags;
    ifreq request{};
    // When the kernel does not answer, for example because the interface has just disappeared, it
    // is reported as down.
    if (!Query(name, SIOCGIFFLAGS, request))
        return flags;
    flags.Up = (request.ifr_flags & IFF_UP) != 0;
    flags.Loopback = (request.ifr_flags & IFF_LOOPBACK) != 0;
    return flags;
}

std::optional<std::string> InterfaceReader::BootId()
{
    std::string text;
    // ReadLines strips the line ends, so they are put back; otherwise two lines would run together
    // and could pass ParseBootId as one id.
    if (!ReadLines(FBootIdPath.c_str(), 4096,
                   [&](std::string_view line) { text.append(line).push_back('\n'); }))
        return std::nullopt;
    return ParseBootId(text);
}
