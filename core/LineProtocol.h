// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LineSocket.h"
#include "MonitorSource.h"
#include "OneShotTimer.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class Monitor;

/// The client side of the traffic server's line protocol over a LineSocket `csSV`: logs in,
/// selects the interface, splits the received text into lines and turns each line into a report
/// to the Monitor (counters, the address, a rejection). The words of the protocol are those of
/// Protocol.h.
class LineProtocol : public MonitorSource
{
public:
    /// A tail without line end is handled as a line after this much silence.
    static constexpr int LineFlushMilliseconds = 200;
    /// A line longer than this, complete or not, is dropped up to its line end.
    static constexpr std::size_t MaxPendingLine = 4096;

    LineProtocol(Monitor& monitor, LineSocket& csSV, OneShotTimer& lineFlushTimer);

    /// Takes NewItf (the new interface: "NITF", and counters as ready-made samples) and passes the
    /// settings on to the socket.
    void UseSettings(const SettingsRecord& settings) override;
    bool Open(const std::string& host, std::uint16_t port) override { return FSocket.Open(host, port); }
    void Close() override { FSocket.Close(); }
    bool Connected() const override { return FSocket.Connected(); }
    std::uint16_t DefaultPort() const override;
    void DropPending() override;
    const char* UsageKind() const override { return UsageKinds::Sorvaned; }

    // Connection events.
    /// Reports the connection and sends the login.
    void csSVConnect();
    void csSVRead(const std::string& text);
    void csSVDisconnect();
    /// Reports the failure as "TCP Error: " and the code.
    void csSVError(int errorCode);
    /// A failure the client tells in words (a TLS certificate that changed): reported with that text.
    void csSVFailed(const std::string& text);

    // Reception.
    void HandleServerText(const std::string& text);
    /// Splits text into non-empty lines of MaxPendingLine bytes at most (longer ones are dropped);
    /// CR and LF each end a line. An unterminated tail is kept and joined with the next text; the
    /// views stay valid until the next call.
    void SplitLines(std::string_view text, std::vector<std::string_view>& lines);
    /// One line as one report: each known word is tested on its own, then the display is refreshed.
    void HandleServerLine(std::string_view line);
    /// Handles a pending tail as a complete line (the line flush timer expired).
    void FlushPendingLine();
    /// Bytes of the unterminated tail kept for the next text; never above MaxPendingLine.
    std::size_t PendingLineSize() const { return FPendingLine.size(); }

    /// Reads the payload of a counter line, "rx tx": the digits before the first separator form
    /// the received counter, all later digits the sent one, every other character is skipped. Both
    /// must be present and at most Protocol::MaxCounter, or the line changes nothing. The numbers
    /// go to the monitor as cumulative counters, or as ready-made samples with the new interface.
    void ProcessDataLine(std::string_view payload);

private:
    void Send(std::string_view word, std::string_view argument);

    Monitor& FMonitor;
    LineSocket& FSocket;
    OneShotTimer& FLineFlushTimer;

    bool FNewItf = false;
    std::string FPendingLine; // unterminated tail of the last text
    std::string FJoinedLine;  // a pending tail completed by the current text
    bool FDiscardingLine = false;
    std::vector<std::string_view> FLines;
};
