// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PageFetcher.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

/// One HTTP/1.1 GET without its socket: the request's bytes, and the answer read from the bytes as
/// they arrive, in pieces of any size, by Boost.Beast's response parser. Plain C++, so that the
/// socket code stays small and the reading can be fuzzed on its own.
class HttpExchange
{
public:
    enum class Progress
    {
        NeedMore, // the answer is not complete yet
        Done,     // a whole answer: Status() and Body()
        Failed,   // not a readable answer (Problem()), or a body above the limit (TooLarge())
    };

    /// The bytes of a GET of request.Path from request.Host:request.Port, with basic authentication
    /// (User and Password) or a bearer token when they are set. Bytes of the path outside printable
    /// ASCII are percent-encoded. Empty, with problem set, when the request cannot be written: a host
    /// that is not a name or an address, or a token holding characters a header line cannot carry.
    static std::string RequestText(const PageRequest& request, std::string& problem);

    /// Base64 of bytes (RFC 4648, with padding).
    static std::string Base64(std::string_view bytes);

    /// Reads one answer whose body may hold up to maxBody bytes.
    explicit HttpExchange(std::size_t maxBody);
    ~HttpExchange();
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    /// Reads the next bytes of the answer. Interim answers (1xx) are skipped. Bytes after a
    /// complete answer are not read; LeftOver() tells that there were some.
    Progress Feed(std::string_view bytes);
    /// The peer closed the connection: completes an answer whose body runs to the close, fails one
    /// that was cut off.
    Progress End();

    Progress State() const { return FProgress; }
    /// Any byte of the answer arrived.
    bool Started() const { return FStarted; }
    /// The status line and header fields were read; Status() holds the status.
    bool HeaderDone() const;
    int Status() const;
    /// After Done: the connection may carry the next request (the server keeps it open and sent
    /// nothing beyond the answer).
    bool Reusable() const;
    /// Bytes arrived after the complete answer.
    bool LeftOver() const { return FLeftOver; }
    /// Failed because the body is larger than maxBody.
    bool TooLarge() const { return FTooLarge; }
    /// Failed because the connection was closed before the answer was complete.
    bool CutOff() const { return FCutOff; }
    /// Why the answer could not be read (the parser's words).
    const std::string& Problem() const { return FProblem; }
    /// The body read so far; the whole body once Done.
    std::string& Body();

private:
    struct Parser;

    Progress Fail(const std::string& problem, bool tooLarge, bool cutOff = false);

    std::unique_ptr<Parser> FParser;
    std::size_t FMaxBody;
    std::string FPending; // the start of a header line or chunk size that is not complete yet
    Progress FProgress = Progress::NeedMore;
    bool FStarted = false;
    bool FLeftOver = false;
    bool FTooLarge = false;
    bool FCutOff = false;
    std::string FProblem;
};
