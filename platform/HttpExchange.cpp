// SPDX-License-Identifier: GPL-3.0-or-later
#include "HttpExchange.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <cstdint>
#include <limits>

namespace http = boost::beast::http;

/// Beast's parser with the body kept here: appended as it arrives and bounded by the bytes that
/// arrived, never by a length the server announces (no memory is reserved for it).
struct HttpExchange::Parser : http::basic_parser<false>
{
    explicit Parser(std::size_t maxBody)
        : MaxBody(maxBody)
    {
        // Beast's own limit is never reached (its "none" refuses every announced length).
        body_limit(std::numeric_limits<std::uint64_t>::max());
        eager(true); // the body is read as it arrives, not only on the next call
    }

    void on_request_impl(http::verb, boost::beast::string_view, boost::beast::string_view, int,
                         boost::system::error_code&) override
    {}
    void on_response_impl(int code, boost::beast::string_view, int, boost::system::error_code&) override
    {
        // Known as soon as the status line is parsed, which can be before the header is whole;
        // HttpExchange::Status() hides it until then.
        Status = code;
    }
    void on_field_impl(http::field, boost::beast::string_view, boost::beast::string_view,
                       boost::system::error_code&) override
    {}
    void on_header_impl(boost::system::error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::system::error_code&) override {}
    std::size_t on_body_impl(boost::beast::string_view bytes, boost::system::error_code& error) override
    {
        return Append(bytes, error);
    }
    void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::system::error_code&) override
    {}
    // Chunk data goes through the same Append as a plain body, so the limit counts the decoded
    // bytes of all chunks together.
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view bytes,
                                   boost::system::error_code& error) override
    {
        return Append(bytes, error);
    }
    void on_finish_impl(boost::system::error_code&) override {}

    std::size_t Append(boost::beast::string_view bytes, boost::system::error_code& error)
    {
        // Body never grows past MaxBody here, so the subtraction cannot wrap. With a limit of 16
        // and 10 bytes held, a piece of 6 fits and one of 7 is refused whole.
        if (bytes.size() > MaxBody - Body.size()) {
            error = http::error::body_limit;
            return 0;
        }
        Body.append(bytes.data(), bytes.size());
        return bytes.size();
    }

    std::size_t MaxBody;
    int Status = 0;
    std::string Body;
};

namespace {

// Leaves out spaces, line ends and slashes, so a host cannot break out of its header line. The
// colon admits IPv6 addresses; brackets are refused because RequestText adds them.
bool HostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_' || c == ':' || c == '%';
}

/// A token68 of RFC 7235, the form a bearer token takes.
bool TokenCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=';
}

} // namespace

std::string HttpExchange::Base64(std::string_view bytes)
{
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to an unsigned byte keep values above 0x7f from sign-extending, which would
        // push the first index past the alphabet. "Man" is 0x4D616E, giving indexes 19, 22, 5, 46
        // and the text "TWFu".
        const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                                std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 | std::uint8_t(bytes[i + 2]);
        out += Alphabet[v >> 18];
        out += Alphabet[(v >> 12) & 63];
        out += Alphabet[(v >> 6) & 63];
        out += Alphabet[v & 63];
    }
    // One or two bytes are left over. "Ma" becomes "TWE=" and "M" becomes "TQ==", the absent bytes
    // counting as zero bits.
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                                (two ? std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 : 0);
        out += Alphabet[v >> 18];
        out += Alphabet[(v >> 12) & 63];
        out += two ? Alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Returns an empty text exactly when it sets a problem. User and password need no character check,
// since Base64 turns any bytes into characters a header can carry.
std::string HttpExchange::RequestText(const PageRequest& request, std::string& problem)
{
    problem.clear();
    if (request.Host.empty() || request.Host.size() > 255) {
        problem = "Invalid host name";
        return {};
    }
    for (char c : request.Host)
        if (!HostCharacter(c)) {
            problem = "Invalid host name";
            return {};
        }
    // Checked even when a user is set and the token will not be sent.
    for (char c : request.BearerToken)
        if (!TokenCharacter(c)) {
            problem = "The bearer token holds characters that cannot be sent";
            return {};
        }

    std::string text = "GET ";
    if (request.Path.empty() || request.Path.front() != '/')
        text += '/';
    static constexpr char Hex[] = "0123456789ABCDEF";
    for (char c : request.Path) {
        const auto byte = static_cast<unsigned char>(c);
        // Spaces, control characters and bytes from 0x7f up are escaped, so a space becomes %20
        // and cannot split the request line. A percent sign passes unchanged, which keeps escapes
        // already in the path.
        if (byte > 0x20 && byte < 0x7f) {
            text += c;
        } else {
            text += '%';
            text += Hex[byte >> 4];
            text += Hex[byte & 15];
        }
    }
    text += " HTTP/1.1\r\nHost: ";
    // The brackets separate an IPv6 address from the port: host "::1" with port 9100 gives
    // "[::1]:9100".
    const bool ipv6 = request.Host.find(':') != std::string::npos;
    text += ipv6 ? "[" + request.Host + "]" : request.Host;
    text += ':' + std::to_string(request.Port);
    text += "\r\n";
    // A user name takes precedence over a bearer token; at most one Authorization line is sent.
    if (!request.User.empty())
        text += "Authorization: Basic " + Base64(request.User + ':' + request.Password) + "\r\n";
    else if (!request.BearerToken.empty())
        text += "Authorization: Bearer " + request.BearerToken + "\r\n";
    text += "\r\n";
    return text;
}

// The limit is kept beside the parser because Feed builds a new parser after an interim answer.
HttpExchange::HttpExchange(std::size_t maxBody)
    : FParser(std::make_unique<Parser>(maxBody))
    , FMaxBody(maxBody)
{}

HttpExchange::~HttpExchange() = default;

bool HttpExchange::HeaderDone() const
{
    return FParser->is_header_done();
}

int HttpExchange::Status() const
{
    return HeaderDone() ? FParser->Status : 0;
}

bool HttpExchange::Reusable() const
{
    // Bytes beyond the answer would be taken for the start of the next one, so they rule out reuse
    // even when the server keeps the connection alive.
    return FProgress == Progress::Done && !FLeftOver && FParser->keep_alive();
}

// Gives what has arrived so far, also before the answer is done. The reference dies with the
// parser, which Feed replaces after an interim answer.
std::string& HttpExchange::Body()
{
    return FParser->Body;
}

// Failure is final: Feed and End return at once in this state. The progress is returned so that
// callers can fail and return in one statement.
HttpExchange::Progress HttpExchange::Fail(const std::string& problem, bool tooLarge, bool cutOff)
{
    FProgress = Progress::Failed;
    FProblem = problem;
    FTooLarge = tooLarge;
    FCutOff = cutOff;
    FPending.clear();
    return FProgress;
}

HttpExchange::Progress HttpExchange::Feed(std::string_view bytes)
{
    if (bytes.empty())
        return FProgress;
    // After a finished answer, further bytes are not parsed but recorded as left over, which makes
    // Reusable() false. After a failure they are ignored.
    if (FProgress != Progress::NeedMore) {
        FLeftOver = FLeftOver || FProgress == Progress::Done;
        return FProgress;
    }
    FStarted = true;
    // The parser takes a header only whole, and a chunk size only with its line end: what it leaves
    // is kept and read again with the next bytes.
    std::string joined;
    // The view is pointed at the joined text, so that string must outlive the loop below. If
    // "HTTP/1.1 20" came first and "0 OK" follows, the parser sees "HTTP/1.1 200 OK".
    if (!FPending.empty()) {
        joined = std::move(FPending);
        joined.append(bytes);
        bytes = joined;
    }
    FPending.clear();
    std::size_t used = 0;
    while (used < bytes.size()) {
        boost::system::error_code error;
        used += FParser->put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), error);
        // The bytes consumed before this point are already counted in used, so only the unread
        // rest is kept for the next call.
        if (error == http::error::need_more)
            break;
        if (error)
            return Fail(error.message(), error == http::error::body_limit);
        if (FParser->is_done()) {
            // An interim answer is dropped and parsing goes on in the same bytes, since the real
            // answer may follow directly. 101 counts as final because the connection then changes
            // protocol.
            if (FParser->Status >= 100 && FParser->Status < 200 && FParser->Status != 101) {
                FParser =
                    std::make_unique<Parser>(FMaxBody); // "100 Continue" and the like: the answer follows
                continue;
            }
            FProgress = Progress::Done;
            FLeftOver = used < bytes.size();
            return FProgress;
        }
    }
    FPending.assign(bytes.substr(used));
    return FProgress;
}

HttpExchange::Progress HttpExchange::End()
{
    if (FProgress != Progress::NeedMore)
        return FProgress;
    // FStarted stays set after an interim answer, so a close right after "100 Continue" is
    // reported as inside the header, the new parser having none yet.
    if (!FStarted)
        return Fail("the connection was closed before an answer", false, true);
    if (!HeaderDone())
        return Fail("the connection was closed inside the header", false, true);
    boost::system::error_code error;
    // A body with neither a length nor chunks ends at the close, so this completes it. If an
    // announced length or the last chunk is still outstanding, the parser reports an error and the
    // answer counts as cut off.
    FParser->put_eof(error);
    if (error)
        return Fail(error.message(), false, true);
    FProgress = Progress::Done;
    return FProgress;
}
