// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary client bytes at arbitrary read boundaries through sorvaned's line splitter and client
// session, glued together the way a connection does it: lines go to the session until it denies,
// rejects or loses its interface, and nothing is fed after a line grows too long. Everything is
// checked against a plain byte-by-byte model of the protocol: every line the splitter hands over,
// every byte the session replies, the bound on held bytes and on the replies of one step.
//
// Input: byte 0 chooses the password and the starting counters; then blocks of one length byte n:
//   n == 0    one interval passes (the next byte, if any, sets how far the counters move);
//   n == 255  the next byte changes the interface table (eth0 vanishes or returns, its address
//             changes, its counters restart or jump near 2^31, 2^32 and 2^64);
//   otherwise the next n bytes (or what is left) arrive as one read.
#include "ClientSession.h"
#include "InterfaceTable.h"
#include "LineSplitter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

constexpr std::uint64_t MaxCounter = 2147483647;

/// The byte-by-byte line rule: CR and LF end a line, empty lines vanish, a line that would grow
/// past 1,024 bytes ends everything.
struct ModelSplitter
{
    std::string Line;
    bool Overflow = false;

    /// The lines that data completes, in order; Overflow is set when it happened on the way.
    std::vector<std::string> Feed(std::string_view data)
    {
        std::vector<std::string> lines;
        for (char c : data) {
            if (Overflow)
                break;
            if (c == '\r' || c == '\n') {
                if (!Line.empty())
                    lines.push_back(Line);
                Line.clear();
            } else if (Line.size() == LineSplitter::MaxLine) {
                Overflow = true;
                Line.clear();
            } else {
                Line += c;
            }
        }
        return lines;
    }
};

/// What the session should reply, written from the protocol's rules rather than from its code.
struct ModelSession
{
    enum class Phase
    {
        Login,
        Selection,
        Streaming,
        Finished,
    };

    explicit ModelSession(std::string password)
        : Password(std::move(password))
    {}

    std::string Password;
    Phase CurrentPhase = Phase::Login;
    bool New = false;
    std::string Name;
    std::string Address;
    std::uint64_t LastRx = 0;
    std::uint64_t LastTx = 0;
    std::uint64_t SentRx = 0; // classic counters: advanced by the interface's counting, across restarts
    std::uint64_t SentTx = 0;

    static const InterfaceState* Find(const InterfaceTable& table, const std::string& name)
    {
        for (const InterfaceState& state : table.Interfaces)
            if (state.Name == name)
                return &state;
        return nullptr;
    }

    std::string Line(const std::string& line, const InterfaceTable& table)
    {
        if (CurrentPhase == Phase::Login) {
            if (line == "PASS " + Password) {
                CurrentPhase = Phase::Selection;
                return "PASS OK\r\n";
            }
            CurrentPhase = Phase::Finished;
            return "PASS DENIED\r\n";
        }
        if (CurrentPhase != Phase::Selection)
            return {};
        std::string name;
        bool isNew;
        if (line == "NITF" || line.rfind("NITF ", 0) == 0) {
            isNew = true;
            name = line.substr(std::min<std::size_t>(5, line.size()));
        } else if (line == "ITF" || line.rfind("ITF ", 0) == 0) {
            isNew = false;
            name = line.substr(std::min<std::size_t>(4, line.size()));
        } else {
            return {};
        }
        const InterfaceState* state = Find(table, name);
        if (!state) {
            CurrentPhase = Phase::Finished;
            return "ERROR\r\n";
        }
        CurrentPhase = Phase::Streaming;
        New = isNew;
        Name = name;
        Address = state->Address;
        LastRx = state->RxBytes;
        LastTx = state->TxBytes;
        SentRx = state->RxBytes;
        SentTx = state->TxBytes;
        return "IPADDR " + Address + "\r\n";
    }

    std::string Tick(const InterfaceTable& table)
    {
        if (CurrentPhase != Phase::Streaming)
            return {};
        const InterfaceState* state = Find(table, Name);
        if (!state) {
            CurrentPhase = Phase::Finished;
            return "ERROR\r\n";
        }
        std::string out;
        if (state->Address != Address) {
            Address = state->Address;
            out += "IPADDR " + Address + "\r\n";
        }
        auto advance = [](std::uint64_t before, std::uint64_t now) {
            return now >= before ? now - before : now;
        };
        auto interval = [&](std::uint64_t before, std::uint64_t now) {
            std::uint64_t bytes = advance(before, now);
            return std::to_string(bytes > MaxCounter ? MaxCounter : bytes);
        };
        if (New) {
            out +=
                "NDATA " + interval(LastRx, state->RxBytes) + " " + interval(LastTx, state->TxBytes) + "\r\n";
        } else {
            // Restarts are carried over: the classic counters only ever go back by the wrap at 2^31.
            SentRx += advance(LastRx, state->RxBytes);
            SentTx += advance(LastTx, state->TxBytes);
            out += "DATA " + std::to_string(SentRx % (MaxCounter + 1)) + " " +
                   std::to_string(SentTx % (MaxCounter + 1)) + "\r\n";
        }
        LastRx = state->RxBytes;
        LastTx = state->TxBytes;
        return out;
    }
};

bool IsNumber(std::string_view text)
{
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0'))
        return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + std::uint64_t(c - '0');
    }
    return value <= MaxCounter;
}

/// Every reply is one of the server's lines, ended by CR LF, and never holds the password.
void CheckReplies(std::string_view out, std::string_view password)
{
    Check(out.find(password) == std::string_view::npos, "the password is never sent back");
    while (!out.empty()) {
        std::size_t end = out.find("\r\n");
        Check(end != std::string_view::npos, "every reply ends with CR LF");
        std::string_view line = out.substr(0, end);
        out.remove_prefix(end + 2);
        Check(line.find_first_of("\r\n") == std::string_view::npos, "no bare CR or LF in a reply");
        if (line == "PASS OK" || line == "PASS DENIED" || line == "ERROR")
            continue;
        if (line.starts_with("IPADDR ")) {
            std::string_view address = line.substr(7);
            int dots = 0;
            for (char c : address) {
                Check((c >= '0' && c <= '9') || c == '.', "an address is a dotted quad");
                dots += c == '.';
            }
            Check(dots == 3, "an address has four parts");
            continue;
        }
        std::string_view numbers;
        if (line.starts_with("DATA "))
            numbers = line.substr(5);
        else if (line.starts_with("NDATA "))
            numbers = line.substr(6);
        else
            Check(false, "only the server's own lines are sent");
        std::size_t blank = numbers.find(' ');
        Check(blank != std::string_view::npos, "a counter line holds two numbers");
        Check(IsNumber(numbers.substr(0, blank)) && IsNumber(numbers.substr(blank + 1)),
              "counters are plain numbers of at most 2147483647");
    }
}

InterfaceTable StartingTable(std::uint8_t config)
{
    const std::uint64_t base = (config & 4) ? 18446744073709551000u : 1000;
    InterfaceTable table;
    table.Interfaces.push_back({"lo", 5, 5, "127.0.0.1"});
    table.Interfaces.push_back({"eth0", base, base / 2, "192.168.1.20"});
    table.Interfaces.push_back({"wlan0", 0, 0, "0.0.0.0"});
    return table;
}

void ChangeTable(InterfaceTable& table, std::uint8_t change)
{
    InterfaceState* eth = table.Find("eth0");
    switch (change % 5) {
    case 0: // eth0 goes, or comes back with fresh counters
        if (eth)
            table.Interfaces.erase(table.Interfaces.begin() + (eth - table.Interfaces.data()));
        else
            table.Interfaces.push_back({"eth0", change, change, "192.168.1.20"});
        break;
    case 1:
        if (eth)
            eth->Address = eth->Address == "10.0.0.1" ? "10.0.0.2" : "10.0.0.1";
        break;
    case 2: // re-created: the counters start again
        if (eth)
            eth->RxBytes = eth->TxBytes = change;
        break;
    case 3: {
        static constexpr std::uint64_t Edges[4] = {2147483647, 2147483648, 4294967295, 18446744073709551615u};
        if (eth) {
            eth->RxBytes = Edges[change >> 6] - (change & 7);
            eth->TxBytes = Edges[(change >> 4) & 3] + (change & 3);
        }
        break;
    }
    default:
        if (eth)
            eth->TxBytes += std::uint64_t{change} << 28; // a burst larger than the cap
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const std::string Passwords[4] = {"pw", "s3cret-pw", " pass word ", "x\ty"};
    const std::uint8_t config = data[0];
    const std::string password = Passwords[config & 3];

    InterfaceTable table = StartingTable(config);
    ClientSession session(password);
    LineSplitter splitter;
    ModelSplitter modelSplitter;
    ModelSession model(password);
    bool open = true; // the connection still reads lines into the session
    std::string out;  // the session's replies of one step
    std::size_t fed = 0;
    std::size_t handed = 0; // bytes of all lines handed over, line ends not counted

    std::size_t pos = 1;
    while (pos < size) {
        const std::uint8_t n = data[pos++];
        out.clear();
        std::string expected;
        if (n == 0) {
            const std::uint8_t step = pos < size ? data[pos++] : 1;
            if (InterfaceState* eth = table.Find("eth0")) {
                eth->RxBytes += std::uint64_t{step} * 1000003;
                eth->TxBytes += std::uint64_t{step} * step * 7919;
            }
            if (open) {
                if (session.Tick(table, out) == ClientSession::Outcome::Gone)
                    open = false;
                expected = model.Tick(table);
            } else if (session.CurrentPhase() == ClientSession::Phase::Finished) {
                session.Tick(table, out); // a closed connection never ticks; the session would stay silent
            }
        } else if (n == 255) {
            ChangeTable(table, pos < size ? data[pos++] : 0);
        } else {
            const std::size_t take = std::min<std::size_t>(n, size - pos);
            const std::string_view chunk(reinterpret_cast<const char*>(data + pos), take);
            pos += take;
            if (!open)
                continue; // a connection discards what arrives once the session has ended
            fed += take;
            const std::vector<std::string> lines = modelSplitter.Feed(chunk);
            std::size_t index = 0;
            auto result = splitter.Feed(chunk, [&](std::string_view line) {
                Check(!line.empty() && line.size() <= LineSplitter::MaxLine, "lines are 1 to 1,024 bytes");
                Check(line.find_first_of("\r\n") == std::string_view::npos, "lines hold no line end");
                Check(index < lines.size() && line == lines[index], "lines are split as CR and LF say");
                ++index;
                handed += line.size();
                ClientSession::Outcome outcome = session.HandleLine(line, table, out);
                expected += model.Line(std::string(line), table);
                open =
                    outcome != ClientSession::Outcome::Denied && outcome != ClientSession::Outcome::Rejected;
                return open;
            });
            if (result == LineSplitter::FeedResult::Stopped) {
                Check(!open, "only the end of the session stops the lines");
            } else {
                Check(index == lines.size(), "every complete line is handed over");
                Check((result == LineSplitter::FeedResult::Overflow) == modelSplitter.Overflow,
                      "a line past 1,024 bytes and nothing else overflows");
                if (result == LineSplitter::FeedResult::Overflow) {
                    Check(splitter.Feed("PASS pw\r\n", [](std::string_view) { return true; }) ==
                              LineSplitter::FeedResult::Overflow,
                          "nothing is taken after an overflow");
                    open = false; // the connection is closed
                }
            }
            Check(splitter.PendingBytes() <= LineSplitter::MaxLine, "held bytes stay within one line");
            Check(result == LineSplitter::FeedResult::Overflow || !open ||
                      splitter.PendingBytes() == modelSplitter.Line.size(),
                  "the unfinished line is held back whole");
            Check(handed + splitter.PendingBytes() <= fed, "nothing is invented");
        }
        Check(out == expected, "replies follow the protocol");
        Check(out.size() <= 64, "one step replies with a few short lines at most");
        CheckReplies(out, password);
        Check(session.InterfaceName().size() <= LineSplitter::MaxLine, "the kept name is bounded");
        Check((session.CurrentPhase() == ClientSession::Phase::Finished) ==
                  (model.CurrentPhase == ModelSession::Phase::Finished),
              "the session ends when the protocol says");
    }
    return 0;
}
