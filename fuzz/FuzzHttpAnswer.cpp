// SPDX-License-Identifier: GPL-3.0-or-later
// The HTTP answer reader on any bytes, and the request writer on any fields. Input: one byte giving
// the body limit (its value times 16 bytes), one byte giving the size of the pieces the answer
// arrives in, then the answer's bytes. Besides memory safety: the reading does not depend on how
// the bytes are cut into pieces, a body never exceeds the limit, and only a whole answer may leave
// its connection for the next request. The same bytes, cut into four fields, make a request whose
// text keeps its shape: no field can end a header line or start another.
#include "HttpExchange.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "HTTP exchange: %s\n", what);
        std::abort();
    }
}

struct Reading
{
    HttpExchange::Progress Progress;
    int Status;
    std::string Body;
    bool Reusable;
};

Reading Read(std::string_view answer, std::size_t maxBody, std::size_t piece, bool close)
{
    HttpExchange exchange(maxBody);
    for (std::size_t at = 0; at < answer.size(); at += piece)
        exchange.Feed(answer.substr(at, piece)); // bytes after the answer only mark it as followed
    if (close)
        exchange.End();
    Check(exchange.Body().size() <= maxBody, "a body above the limit");
    Check(!exchange.Reusable() || exchange.State() == HttpExchange::Progress::Done,
          "an unfinished answer leaves its connection for the next request");
    Check(exchange.State() != HttpExchange::Progress::Failed || !exchange.Problem().empty(),
          "a failure without a reason");
    Check(!exchange.TooLarge() || exchange.State() == HttpExchange::Progress::Failed, "too large yet read");
    const bool done = exchange.State() == HttpExchange::Progress::Done;
    return {exchange.State(), exchange.Status(), done ? exchange.Body() : std::string(), exchange.Reusable()};
}

void CheckRequest(std::string_view bytes)
{
    PageRequest request;
    std::string_view rest = bytes;
    auto field = [&rest] {
        const std::size_t end = std::min(rest.find('\0'), rest.size());
        std::string text(rest.substr(0, end));
        rest.remove_prefix(std::min(rest.size(), end + 1));
        return text;
    };
    request.Host = field();
    request.Path = field();
    request.User = field();
    request.Password = field();
    request.BearerToken = field();
    std::string problem;
    const std::string text = HttpExchange::RequestText(request, problem);
    if (text.empty()) {
        Check(!problem.empty(), "a request refused without a reason");
        return;
    }
    const std::size_t lines = 3 + (request.User.empty() && request.BearerToken.empty() ? 0 : 1);
    std::size_t ends = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n')
            Check(i > 0 && text[i - 1] == '\r', "a bare line feed in the request");
        if (text[i] == '\r')
            Check(i + 1 < text.size() && text[i + 1] == '\n', "a bare carriage return in the request");
        ends += text[i] == '\n';
    }
    Check(ends == lines, "a field changed the number of lines of the request");
    Check(text.compare(text.size() - 4, 4, "\r\n\r\n") == 0, "the request does not end with its blank line");
    const std::size_t firstEnd = text.find("\r\n");
    Check(std::count(text.begin(), text.begin() + firstEnd, ' ') == 2, "the path split the request line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t maxBody = std::size_t(data[0]) * 16;
    const std::size_t piece = std::size_t(data[1]) + 1;
    const std::string_view answer(reinterpret_cast<const char*>(data + 2), size - 2);

    for (bool close : {false, true}) {
        const Reading whole = Read(answer, maxBody, answer.size() + 1, close);
        const Reading cut = Read(answer, maxBody, piece, close);
        const Reading bytes = Read(answer, maxBody, 1, close);
        // A fault may be seen sooner or later (the parser judges a header once it is whole), but a
        // whole answer is whole however it arrived, and after the close every reading has ended.
        const bool done = whole.Progress == HttpExchange::Progress::Done;
        for (const Reading* other : {&cut, &bytes}) {
            Check((other->Progress == HttpExchange::Progress::Done) == done,
                  "the pieces changed the outcome");
            Check(!close || other->Progress == whole.Progress, "the pieces changed the outcome at the close");
            if (done) {
                Check(other->Status == whole.Status, "the pieces changed the status");
                Check(other->Body == whole.Body, "the pieces changed the body");
                Check(other->Reusable == whole.Reusable, "the pieces changed the connection's reuse");
            }
        }
    }
    CheckRequest(answer);
    return 0;
}
