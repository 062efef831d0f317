// SPDX-License-Identifier: GPL-3.0-or-later
#include "LineProtocol.h"

#include "Monitor.h"
#include "Protocol.h"
#include "SettingsStore.h"

#include <utility>

namespace {

/// Removes leading and trailing blanks and control characters.
std::string_view Trim(std::string_view text)
{
    // The cast keeps bytes from 0x80 up, which would be negative and count as blank where char is
    // signed.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

// Only references are kept, so all three objects must outlive this one.
LineProtocol::LineProtocol(Monitor& monitor, LineSocket& csSV, OneShotTimer& lineFlushTimer)
    : FMonitor(monitor)
    , FSocket(csSV)
    , FLineFlushTimer(lineFlushTimer)
{}

void LineProtocol::UseSettings(const SettingsRecord& settings)
{
    // Chooses both the selection word sent after login and the way ProcessDataLine reports its
    // numbers, so the two agree. A missing setting means the classic interface.
    FNewItf = settings.NewItf.value_or(false);
    FSocket.UseSettings(settings);
}

std::uint16_t LineProtocol::DefaultPort() const
{
    return Protocol::DefaultPort;
}

void LineProtocol::Send(std::string_view word, std::string_view argument)
{
    // Nothing is put between word and argument: a word that needs a separator must bring it along.
    std::string line;
    line.reserve(word.size() + argument.size() + Protocol::LineEnd.size());
    line.append(word).append(argument).append(Protocol::LineEnd);
    FSocket.SendText(line);
}

void LineProtocol::csSVConnect()
{
    FMonitor.SourceConnected();
    Send(Protocol::Login, FMonitor.State().FPassword);
}

void LineProtocol::csSVRead(const std::string& text)
{
    FMonitor.SourceAlive(); // any text, even a line that matches nothing, proves the server is alive
    HandleServerText(text);
}

void LineProtocol::csSVDisconnect()
{
    FMonitor.ConnectionLost();
}

void LineProtocol::csSVError(int errorCode)
{
    FMonitor.SourceFailed("TCP Error: " + std::to_string(errorCode));
}

void LineProtocol::csSVFailed(const std::string& text)
{
    FMonitor.SourceFailed(text);
}

void LineProtocol::HandleServerText(const std::string& text)
{
    // A local vector keeps the views safe should a handler re-enter the reception.
    std::vector<std::string_view> lines = std::move(FLines);
    // Drops the views of the previous text but keeps the capacity, which returns to FLines after
    // the loop for the next text.
    lines.clear();
    SplitLines(text, lines);
    for (std::string_view line : lines)
        HandleServerLine(line);
    FLines = std::move(lines);

    // The timer also runs while a long line is being dropped, so that silence ends the dropping
    // through FlushPendingLine. Each further text starts the wait anew.
    if (FPendingLine.empty() && !FDiscardingLine)
        FLineFlushTimer.Stop();
    else
        FLineFlushTimer.Start(LineFlushMilliseconds);
}

void LineProtocol::SplitLines(std::string_view text, std::vector<std::string_view>& lines)
{
    std::size_t start = 0;
    bool first = true;
    // Runs one step past the last character so that the tail is handled in the same loop. For
    // "ab\r\ncd", "ab" is added at the CR, the empty piece before the LF is skipped, and "cd" goes
    // to FPendingLine.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool atEnd = i == text.size();
        if (!atEnd && text[i] != '\r' && text[i] != '\n')
            continue;
        std::string_view piece = text.substr(start, i - start);
        start = i + 1;
        if (atEnd) {
            // Unterminated tail: keep it for the next text or the flush timer.
            if (FDiscardingLine)
                break;
            // With 4000 bytes pending, a piece of 96 still fits; one of 97 drops the whole line,
            // and what follows is ignored up to the next line end.
            if (FPendingLine.size() + piece.size() > MaxPendingLine) {
                FPendingLine.clear();
                FDiscardingLine = true;
            } else {
                FPendingLine.append(piece);
            }
            break;
        }
        if (FDiscardingLine) {
            FDiscardingLine = false; // this line end closes the dropped line
            first = false;
            FPendingLine.clear();
            continue;
        }
        // A line above the bound is dropped whole, as a tail above it is: no handler sees it.
        if (first && !FPendingLine.empty()) {
            if (FPendingLine.size() + piece.size() <= MaxPendingLine) {
                // Only the first line of a text can complete a tail, so one buffer is enough. It
                // is separate from FPendingLine, which is cleared at once and may take this text's
                // own tail while the view is still in use.
                FJoinedLine.assign(FPendingLine).append(piece);
                lines.push_back(FJoinedLine);
            }
            FPendingLine.clear();
        } else if (!piece.empty() && piece.size() <= MaxPendingLine) {
            lines.push_back(piece);
        }
        first = false;
    }
}

void LineProtocol::FlushPendingLine()
{
    FLineFlushTimer.Stop();
    // After the silence the next text starts a fresh line, even if the dropped one never got its
    // line end.
    FDiscardingLine = false;
    if (FPendingLine.empty())
        return;
    // The swap keeps the line intact while it is handled, even if a handler calls DropPending.
    // FPendingLine then holds the former joined text, which has to be cleared or it would pass for
    // a new tail.
    FJoinedLine.swap(FPendingLine);
    FPendingLine.clear();
    HandleServerLine(FJoinedLine);
}

void LineProtocol::DropPending()
{
    // A half line kept across connections would be glued to the first text of the next one.
    FPendingLine.clear();
    FDiscardingLine = false;
    FLineFlushTimer.Stop();
}

void LineProtocol::HandleServerLine(std::string_view line)
{
    using namespace Protocol;
    // Paired with EndReport at the end, so no branch in between may return early.
    FMonitor.BeginReport();

    // Each word is tested on its own, as the server may send any of them.
    if (StartsWith(line, ClassicData))
        ProcessDataLine(ArgumentOf(line, ClassicData));
    if (StartsWith(line, NewData)) {
        ProcessDataLine(ArgumentOf(line, NewData));
        // Set even when ProcessDataLine rejected the payload, as it returns no result.
        FMonitor.SetDisplayText(DisplayField::Status, "Connected!");
    }
    if (StartsWith(line, Address)) {
        // The address is trimmed rather than cut after a separator.
        FMonitor.SetDisplayText(DisplayField::IpAddress, std::string(Trim(ArgumentOf(line, Address, false))));
        FMonitor.SetDisplayText(DisplayField::LxInterface, FMonitor.State().FInterfaceName);
    }
    if (StartsWith(line, Error)) {
        FMonitor.ReportError("Invalid interface");
        FMonitor.SetDisplayText(DisplayField::IpAddress, "0.0.0.0");
    }
    if (StartsWith(line, LoginReply)) {
        // Anything but the accepted word counts as a rejection, and then no interface is selected.
        if (ArgumentOf(line, LoginReply) == Accepted) {
            const MonitorState& s = FMonitor.State();
            Send(FNewItf ? SelectNew : SelectClassic, s.FInterfaceName);
        } else {
            FMonitor.ReportError("Invalid Password!");
        }
    }
    FMonitor.EndReport();
}

void LineProtocol::ProcessDataLine(std::string_view payload)
{
    struct Number
    {
        std::int64_t Value = 0;
        bool HasDigit = false;
        bool Overflow = false;
    } numbers[2];
    // Never goes back to false, so later separators do not start a third number: "12 34 5" gives
    // 12 and 345. A payload that begins with a separator leaves the first number without digits
    // and is rejected.
    bool inSecond = false;
    for (char c : payload) {
        if (c >= '0' && c <= '9') {
            Number& n = numbers[inSecond ? 1 : 0];
            n.HasDigit = true;
            if (!n.Overflow) {
                n.Value = n.Value * 10 + (c - '0');
                // Tested after each digit, so a long run of digits stops growing at the first
                // value above the limit.
                n.Overflow = n.Value > Protocol::MaxCounter;
            }
        } else if (c == Protocol::Separator) {
            inSecond = true;
        }
    }
    for (const Number& n : numbers)
        if (!n.HasDigit || n.Overflow)
            return;
    // The loop above has bounded both values by MaxCounter, which must fit in 32 bits for these
    // casts to keep them.
    const auto received = static_cast<std::uint32_t>(numbers[0].Value);
    const auto sent = static_cast<std::uint32_t>(numbers[1].Value);
    // The setting decides here, not the word the line began with: a classic line is also read as
    // samples when the new interface is on.
    if (FNewItf)
        FMonitor.AddSamples(received, sent);
    else
        FMonitor.AddCounters(received, sent);
}
