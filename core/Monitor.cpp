#include "Monitor.h"

#include "Protocol.h"

#include <algorithm>
#include <utility>

namespace {

bool StartsWith(std::string_view line, std::string_view prefix)
{
    return line.size() >= prefix.size() && line.compare(0, prefix.size(), prefix) == 0;
}

/// Characters from 1-based position `from` to the end; empty when the line is shorter.
std::string_view From(std::string_view line, std::size_t from)
{
    return from - 1 < line.size() ? line.substr(from - 1) : std::string_view();
}

/// Removes leading and trailing blanks and control characters.
std::string_view Trim(std::string_view text)
{
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

Monitor::Monitor(LineSocket& csSV, SettingsStore& store, Clock& clock, OneShotTimer& lineFlushTimer)
    : FSocket(csSV)
    , FStore(store)
    , FClock(clock)
    , FLineFlushTimer(lineFlushTimer)
{}

void Monitor::SetHooks(MonitorHooks* hooks)
{
    FHooks = hooks ? hooks : &FNoHooks;
}

void Monitor::SetDisplayText(DisplayField field, const std::string& text)
{
    FDisplay[field] = text;
    FHooks->DisplayChanged(field, text);
}

void Monitor::SetGraphWidths(std::int64_t sendWidth, std::int64_t receiveWidth)
{
    FSendWidth = sendWidth;
    FReceiveWidth = receiveWidth;
}

void Monitor::ResetAndConnect()
{
    if (FSocket.Connected())
        FSocket.Close(); // runs csSVDisconnect, and so ConnectionLost, before returning
    StopScraping();

    FHooks->BeforeReset();
    MonitorState& s = FState;
    s.FAvgSent = 0;
    s.FAvgRecv = 0;
    s.FPrevSent = NoPreviousCounter;
    s.FPrevRecv = NoPreviousCounter;
    s.FCurSent = 1;
    s.FCurRecv = 1;
    s.FSentHistory.clear();
    s.FRecvHistory.clear();
    s.FError = false;
    s.FMaximum = 1;
    s.FSampleCount = 0;
    s.FTotalSent = 0;
    s.FTotalRecv = 0;
    s.FLogStart = FClock.Now();
    FSampleAccepted = false;
    FHavePrevCounters = false;
    DropPendingLine();

    SetDisplayText(DisplayField::Panel0, "");
    SetDisplayText(DisplayField::Panel1, "");
    SetDisplayText(DisplayField::Panel2, "");

    if (!LoadSettings())
        return;

    SetDisplayText(DisplayField::TrayHint, "Sorvane [" + FHost + "] " + s.FInterfaceName);

    if (FSource == TrafficSource::NodeExporter) {
        FSocket.Close(); // an attempt of the line protocol still pending is abandoned
        if (!FHost.empty())
            StartScraping();
        return;
    }
    if (!FHost.empty() && !FSocket.Open(FHost, FPort))
        ConnectionLost();
}

bool Monitor::LoadSettings()
{
    SettingsLoad load = FStore.Load();
    const SettingsRecord& v = load.Values;
    if (v.Host)
        FHost = *v.Host;
    if (v.Port) {
        FPort = static_cast<std::uint16_t>(*v.Port); // the store admits 1..65535 only
        FPortLoaded = true;
    }
    if (v.Interface)
        FState.FInterfaceName = *v.Interface;
    if (v.Password)
        FState.FPassword = *v.Password;
    if (v.NewItf)
        FState.FNewItf = *v.NewItf;
    if (v.NewColor)
        FState.FNewColor = *v.NewColor;
    if (v.LogData)
        FState.FLogData = *v.LogData;
    if (v.ShowTrafficInTitle)
        FState.FShowTrafficInTitle = *v.ShowTrafficInTitle;
    if (v.Source)
        FSource = *v.Source;
    if (v.User)
        FUser = *v.User;
    if (v.Https)
        FHttps = *v.Https;
    if (!load.Error.empty()) {
        FHooks->ShowError(load.Error);
        return false;
    }
    return true;
}

void Monitor::Send(std::string_view a, std::string_view b)
{
    std::string line;
    line.reserve(a.size() + b.size() + 2);
    line.append(a).append(b).append("\r\n");
    FSocket.SendText(line);
}

void Monitor::csSVConnect()
{
    FState.FErrorText.clear();
    SetDisplayText(DisplayField::Status, "Connected!");
    Send("PASS ", FState.FPassword);
    SetDisplayText(DisplayField::IpAddress, "0.0.0.0");
    SetDisplayText(DisplayField::LxInterface, "?");
    FState.FIdleTicks = 0;
}

void Monitor::csSVRead(const std::string& text)
{
    FState.FIdleTicks = 0; // any text, even a line that matches nothing, proves the server is alive
    HandleServerText(text);
}

void Monitor::HandleServerText(const std::string& text)
{
    // A local vector keeps the views safe should a handler re-enter the reception.
    std::vector<std::string_view> lines = std::move(FLines);
    lines.clear();
    SplitLines(text, lines);
    for (std::string_view line : lines)
        HandleServerLine(line);
    FLines = std::move(lines);

    if (FPendingLine.empty() && !FDiscardingLine)
        FLineFlushTimer.Stop();
    else
        FLineFlushTimer.Start(LineFlushMilliseconds);
}

void Monitor::SplitLines(std::string_view text, std::vector<std::string_view>& lines)
{
    std::size_t start = 0;
    bool first = true;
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

void Monitor::FlushPendingLine()
{
    FLineFlushTimer.Stop();
    FDiscardingLine = false;
    if (FPendingLine.empty())
        return;
    FJoinedLine.swap(FPendingLine);
    FPendingLine.clear();
    HandleServerLine(FJoinedLine);
}

void Monitor::DropPendingLine()
{
    FPendingLine.clear();
    FDiscardingLine = false;
    FLineFlushTimer.Stop();
}

void Monitor::HandleServerLine(std::string_view line)
{
    MonitorState& s = FState;
    s.FError = false;
    FSampleAccepted = false;

    // Each prefix is tested on its own, as the server may send any of them.
    if (StartsWith(line, "DATA"))
        ProcessDataLine(From(line, 6));
    if (StartsWith(line, "NDATA")) {
        ProcessDataLine(From(line, 7));
        SetDisplayText(DisplayField::Status, "Connected!");
    }
    if (StartsWith(line, "IPADDR")) {
        SetDisplayText(DisplayField::IpAddress, std::string(Trim(From(line, 7))));
        SetDisplayText(DisplayField::LxInterface, s.FInterfaceName);
    }
    if (StartsWith(line, "ERROR")) {
        s.FErrorText = "Invalid interface";
        SetDisplayText(DisplayField::IpAddress, "0.0.0.0");
        s.FError = true;
    }
    if (StartsWith(line, "PASS")) {
        if (From(line, 6) == "OK") {
            Send(s.FNewItf ? "NITF " : "ITF ", s.FInterfaceName);
        } else {
            s.FErrorText = "Invalid Password!";
            s.FError = true;
        }
    }
    FHooks->RefreshStatus();
}

void Monitor::csSVDisconnect()
{
    ConnectionLost();
}

void Monitor::csSVError(int errorCode)
{
    FState.FErrorText = "TCP Error: " + std::to_string(errorCode);
    ConnectionLost();
}

void Monitor::ConnectionLost()
{
    DropPendingLine();
    FState.FError = true;
    FHooks->RefreshStatus();
    FHooks->UpdateTrayIcon(-1, -1);
    SetDisplayText(DisplayField::IpAddress, "0.0.0.0");
    SetDisplayText(DisplayField::LxInterface, "?");
}

void Monitor::Timer1Timer()
{
    if (FScraping) {
        // Any answer of the server restarts the count, as any text does on a connection.
        if (++FState.FIdleTicks > 5) {
            FState.FIdleTicks = 0;
            ResetAndConnect();
        }
        return;
    }
    if (!FSocket.Connected()) {
        ResetAndConnect();
        return;
    }
    ++FState.FIdleTicks;
    if (FState.FIdleTicks > 5) {
        FState.FIdleTicks = 0;
        ResetAndConnect();
    }
}

void Monitor::ProcessDataLine(std::string_view payload)
{
    // Digits before the first space form the received counter, all later digits the sent one;
    // every other character is skipped. A value above 2^31 - 1 drops the line.
    struct Number
    {
        std::int64_t Value = 0;
        bool HasDigit = false;
        bool Overflow = false;
    } numbers[2];
    bool inSecond = false;
    for (char c : payload) {
        if (c >= '0' && c <= '9') {
            Number& n = numbers[inSecond ? 1 : 0];
            n.HasDigit = true;
            if (!n.Overflow) {
                n.Value = n.Value * 10 + (c - '0');
                n.Overflow = n.Value > Protocol::MaxCounter;
            }
        } else if (c == ' ') {
            inSecond = true;
        }
    }
    for (const Number& n : numbers)
        if (!n.HasDigit || n.Overflow)
            return;
    const auto rawRecv = static_cast<std::uint32_t>(numbers[0].Value);
    const auto rawSent = static_cast<std::uint32_t>(numbers[1].Value);

    MonitorState& s = FState;
    s.FCurSent = rawSent;
    s.FCurRecv = rawRecv;
    if (!s.FNewItf) {
        // Cumulative counters: the sample is the growth since the last line. A counter that went
        // backwards was reset by the server, so everything it counted since then is new.
        auto delta = [](std::uint32_t now, std::uint32_t prev) {
            if (prev == NoPreviousCounter)
                return std::uint32_t{0};
            return now >= prev ? now - prev : now;
        };
        s.FCurSent = delta(rawSent, s.FPrevSent);
        s.FCurRecv = delta(rawRecv, s.FPrevRecv);
    }
    s.FRecvHistory.push_back(s.FCurRecv);
    s.FSentHistory.push_back(s.FCurSent);
    s.FPrevSent = rawSent;
    s.FPrevRecv = rawRecv;
    s.FSentHistory.TrimTo(FSendWidth);
    s.FRecvHistory.TrimTo(FReceiveWidth);
    RecomputeMaximum();
    FSampleAccepted = true;
}

void Monitor::RecomputeMaximum()
{
    const std::int64_t maximum =
        std::max<std::int64_t>(FState.FSentHistory.MaxSigned(), FState.FRecvHistory.MaxSigned());
    FState.FMaximum = maximum <= 0 ? 1 : maximum;
}

void Monitor::CountRefresh()
{
    if (!FSampleAccepted)
        return;
    FSampleAccepted = false;
    MonitorState& s = FState;
    ++s.FSampleCount;
    if (s.FLogData) {
        s.FTotalSent += s.FCurSent;
        s.FTotalRecv += s.FCurRecv;
    }
    const long double n = static_cast<long double>(s.FSampleCount);
    s.FAvgSent = static_cast<double>(((n - 1) * s.FAvgSent + s.FCurSent) / n);
    s.FAvgRecv = static_cast<double>(((n - 1) * s.FAvgRecv + s.FCurRecv) / n);
}
