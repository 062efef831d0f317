// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// node_exporter's HTTP interface as the monitor uses it.
namespace NodeExporter {
inline constexpr std::uint16_t DefaultPort = 9100;
/// The netdev collector alone keeps the page small.
inline constexpr std::string_view MetricsPath = "/metrics?collect[]=netdev";
/// A page above this size is not read to its end.
inline constexpr std::size_t MaxPageBytes = 1024 * 1024;
/// A fetch that has not ended after this long is given up.
inline constexpr int FetchTimeoutMilliseconds = 5000;
/// Pages are asked for once per tick of this length.
inline constexpr int TickMilliseconds = 1000;
} // namespace NodeExporter

/// One GET of a metrics page.
struct PageRequest
{
    bool Https = false;
    std::string Host;
    std::uint16_t Port = NodeExporter::DefaultPort;
    std::string Path{NodeExporter::MetricsPath};
    std::string User; // basic authentication with Password when not empty
    std::string Password;
    std::string BearerToken;                           // sent as "Authorization: Bearer" when not empty
    std::size_t MaxBytes = NodeExporter::MaxPageBytes; // a larger answer is not read to its end

    friend bool operator==(const PageRequest&, const PageRequest&) = default;
};

/// How a fetch ended.
struct PageAnswer
{
    enum class Kind
    {
        Page,         // status 200 with the whole page in Body
        HttpStatus,   // the server answered with another status (Code); Body holds its text when
                      // it was not larger than the request's MaxBytes
        NetworkError, // no answer: Code is a Windows Sockets number (10061 refused, 10054 reset,
                      // 10060 timed out, 11001 host not found, ...)
        TooLarge,     // the page grew beyond the request's MaxBytes and was not read further
        Failed,       // any other failure (a TLS handshake, for one), described by Message
    };

    Kind Result = Kind::Page;
    int Code = 0;
    std::string_view Body; // valid while the answer is being handled
    std::string Message;
    std::int64_t ArrivedMilliseconds = 0; // monotonic time at which the fetch ended
};

/// What the monitor needs from an HTTP client, and nothing more. Answers come back into the core as
/// Monitor::PageFetched(answer), always on the GUI thread and never inside Fetch or Cancel.
class PageFetcher
{
public:
    virtual ~PageFetcher() = default;

    /// Starts a GET of request; one still running is abandoned without an answer. Every fetch ends
    /// in exactly one answer, at the latest FetchTimeoutMilliseconds after it started.
    virtual void Fetch(const PageRequest& request) = 0;

    /// Abandons the running fetch, if any, without an answer.
    virtual void Cancel() = 0;

    /// True from Fetch until its answer has been delivered or the fetch was abandoned.
    virtual bool Busy() const = 0;
};
