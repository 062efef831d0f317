// SPDX-License-Identifier: GPL-3.0-or-later
#include "Monitor.h"

#include "Protocol.h"

#include <algorithm>
#include <cmath>

namespace {

/// The growth of a cumulative counter from prev to now, both below 2^31. A counter below its
/// predecessor either wrapped at 2^31 or was reset by the server (restarted, interface re-created).
/// Less than 1 GiB in one sample across the wrap is a wrap: a busy gigabit link wraps every 17 s,
/// while a reset that counted on from zero to within 1 GiB of the old value is far less likely.
/// After a reset everything the counter shows was counted since, so the sample is the new value.
std::uint32_t ClassicSample(std::uint32_t now, std::uint32_t prev)
{
    // A drop is tested as a wrap first. From 2147483000 to 500 the growth across 2^31 is 500 +
    // 2147483648 - 2147483000 = 1148, under 1 GiB, so the sample is 1148. From 5000000 to 2000 it
    // would be 2142485648, so the drop counts as a reset and the sample is 2000.
    if (now >= prev)
        return now - prev;
    const std::int64_t wrapped = std::int64_t{now} + Protocol::CounterWrap - prev;
    return wrapped < Protocol::CounterWrap / 2 ? static_cast<std::uint32_t>(wrapped) : now;
}

} // namespace

Monitor::Monitor(SettingsStore& store, Clock& clock)
    : FStore(store)
    , FClock(clock)
{}

std::uint16_t Monitor::NoSource::DefaultPort() const
{
    return Protocol::DefaultPort;
}

void Monitor::SetHooks(MonitorHooks* hooks)
{
    FHooks = hooks ? hooks : &FNoHooks;
}

void Monitor::SetUsage(UsageEvents* usage)
{
    // Must run before the pointer changes, so that the record that was told of the start also
    // hears the end. The new one is told with the next samples or source counters.
    EndWatching();
    FUsage = usage ? usage : &FNoUsage;
}

UsageKey Monitor::CurrentUsageKey() const
{
    return {FSource->UsageKind(), FHost, Port(), FSource->UsageInterface(FState.FInterfaceName)};
}

void Monitor::BeginWatching()
{
    // Both samples and source counters come through here, and whichever arrives first after a
    // connect announces the key. Later calls do nothing until EndWatching clears the flag.
    if (FUsageWatching)
        return;
    FUsageWatching = true;
    FUsage->Watching(CurrentUsageKey());
}

void Monitor::EndWatching()
{
    if (!FUsageWatching)
        return;
    FUsageWatching = false;
    FUsage->NotWatching();
}

void Monitor::SourceCounters(const CounterReading& reading)
{
    BeginWatching();
    FUsage->SourceCounters(reading);
}

void Monitor::SetSource(MonitorSource* source)
{
    FSource = source ? source : &FNoSource;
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
    if (FSource->Connected())
        FSource->Close(); // reports the loss, and so runs ConnectionLost, before returning

    EndWatching(); // a source that reports no loss when closed is no longer watched either
    FHooks->BeforeReset();
    MonitorState& s = FState;
    s.FAvgSent = 0;
    s.FAvgRecv = 0;
    // The marker makes the next counter pair yield samples of 0. Without it the whole cumulative
    // value, or a difference across two connections, would appear as one burst of traffic.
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
    FSource->DropPending();

    SetDisplayText(DisplayField::Panel0, "");
    SetDisplayText(DisplayField::Panel1, "");
    SetDisplayText(DisplayField::Panel2, "");

    // A failed load leaves the source closed. The next Timer1Timer finds it unconnected and comes
    // back here, so loading is retried at each tick.
    if (!LoadSettings())
        return;

    if (NotConfigured()) {
        ShowNotConfigured();
    } else {
        if (FDisplay[DisplayField::Status] == NotConfiguredText)
            for (DisplayField field :
                 {DisplayField::Status, DisplayField::IpAddress, DisplayField::LxInterface})
                SetDisplayText(field, ""); // until the connection fills them
        SetDisplayText(DisplayField::TrayHint, "Sorvane [" + FHost + "] " + s.FInterfaceName);
    }

    FSource->UseSettings(FSettings); // may choose another source, and so another default port
    // An empty host is neither opened nor reported as a loss, which keeps the texts of
    // ShowNotConfigured on display.
    if (!FHost.empty() && !FSource->Open(FHost, Port()))
        ConnectionLost();
}

bool Monitor::NotConfigured() const
{
    return FHost.empty() && FSettings.Units.has_value();
}

void Monitor::ShowNotConfigured()
{
    const std::string text(NotConfiguredText);
    SetDisplayText(DisplayField::Status, text);
    for (DisplayField field :
         {DisplayField::IpAddress, DisplayField::LxInterface, DisplayField::Sent, DisplayField::Received})
        SetDisplayText(field, "");
    SetDisplayText(DisplayField::Panel0, text);
    SetDisplayText(DisplayField::TrayHint, "Sorvane\r" + text);
}

bool Monitor::LoadSettings()
{
    SettingsLoad load = FStore.Load();
    MergeSettings(FSettings, load.Values); // an absent value leaves what an earlier load gave
    const SettingsRecord& v = FSettings;
    // The fields are taken over before the error is looked at, so even a failed load applies the
    // values it did bring. A field that has never been loaded keeps its present value.
    FHost = v.Host.value_or(FHost);
    FState.FInterfaceName = v.Interface.value_or(FState.FInterfaceName);
    FState.FPassword = v.Password.value_or(FState.FPassword);
    FState.FNewItf = v.NewItf.value_or(FState.FNewItf);
    FState.FNewColor = v.NewColor.value_or(FState.FNewColor);
    FState.FLogData = v.LogData.value_or(FState.FLogData);
    FState.FShowTrafficInTitle = v.ShowTrafficInTitle.value_or(FState.FShowTrafficInTitle);
    if (!load.Error.empty()) {
        FHooks->ShowError(load.Error);
        return false;
    }
    return true;
}

void Monitor::Timer1Timer()
{
    FUsage->Tick();
    if (!FSource->Connected()) {
        ResetAndConnect();
        return;
    }
    ++FState.FIdleTicks;
    // The count reaches 6 on the sixth tick without SourceAlive or SourceConnected, and that tick
    // reconnects. It is zeroed first because ResetAndConnect does not touch it.
    if (FState.FIdleTicks > 5) {
        FState.FIdleTicks = 0;
        ResetAndConnect();
    }
}

// The source side.

void Monitor::SourceConnected()
{
    FState.FErrorText.clear();
    SetDisplayText(DisplayField::Status, "Connected!");
    SetDisplayText(DisplayField::IpAddress, "0.0.0.0");
    SetDisplayText(DisplayField::LxInterface, "?");
    FState.FIdleTicks = 0;
}

void Monitor::SourceAlive()
{
    FState.FIdleTicks = 0;
}

void Monitor::BeginReport()
{
    FState.FError = false;
    // Drops samples an earlier report left uncounted, as happens when it ended in an error, so
    // EndReport counts only what its own report added.
    FSampleAccepted = false;
}

void Monitor::ReportError(const std::string& text)
{
    FState.FErrorText = text;
    FState.FError = true;
}

void Monitor::EndReport()
{
    Refresh();
}

void Monitor::SourceFailed(const std::string& errorText)
{
    // Set before ConnectionLost, whose refresh would otherwise present the previous text, or
    // "Unknown Error" if there was none.
    FState.FErrorText = errorText;
    ConnectionLost();
}

void Monitor::ConnectionLost()
{
    EndWatching();
    FSource->DropPending();
    // Raised before Refresh so that samples still waiting are not counted into the averages and
    // totals.
    FState.FError = true;
    Refresh();
    FHooks->UpdateTrayIcon(-1, -1);
    SetDisplayText(DisplayField::IpAddress, "0.0.0.0");
    SetDisplayText(DisplayField::LxInterface, "?");
}

// Samples and statistics.

void Monitor::AddCounters(std::uint32_t received, std::uint32_t sent)
{
    MonitorState& s = FState;
    auto delta = [](std::uint32_t now, std::uint32_t prev) {
        if (prev == NoPreviousCounter)
            return std::uint32_t{0};
        return ClassicSample(now, prev);
    };
    // Both differences are taken before the previous values are overwritten below. The 0 of a
    // first pair is still a sample: it enters the histories and the averages.
    s.FCurSent = delta(sent, s.FPrevSent);
    s.FCurRecv = delta(received, s.FPrevRecv);
    s.FPrevSent = sent;
    s.FPrevRecv = received;
    // Needed before the append, which passes the samples through Covered; a longer interval left
    // by AddSamples would multiply them.
    FSampleSeconds = 1;
    AppendCurrentSamples();
}

void Monitor::AddSamples(Sample received, Sample sent, double seconds)
{
    FSampleSeconds = seconds;
    MonitorState& s = FState;
    s.FCurSent = sent;
    s.FCurRecv = received;
    s.FPrevSent = sent; // the raw values, as for counters
    s.FPrevRecv = received;
    AppendCurrentSamples();
}

void Monitor::AppendCurrentSamples()
{
    MonitorState& s = FState;
    s.FRecvHistory.push_back(s.FCurRecv);
    s.FSentHistory.push_back(s.FCurSent);
    s.FSentHistory.TrimTo(FSendWidth);
    s.FRecvHistory.TrimTo(FReceiveWidth);
    // Follows the trimming, so a peak that has left both histories no longer holds the maximum up.
    RecomputeMaximum();
    FSampleAccepted = true;
    // Comes before Samples, so the usage record knows the key that the bytes belong to.
    BeginWatching();
    FUsage->Samples(Covered(s.FCurRecv), Covered(s.FCurSent));
}

std::uint64_t Monitor::Covered(Sample sample) const
{
    // One second needs no floating-point step. Otherwise the product is rounded: a rate of 1000
    // over 15 seconds stands for 15000 bytes, and a negative time counts as 0.
    if (FSampleSeconds == 1)
        return sample;
    return static_cast<std::uint64_t>(std::llround(double(sample) * std::max(FSampleSeconds, 0.0)));
}

void Monitor::RecomputeMaximum()
{
    const std::int64_t maximum =
        std::max<std::int64_t>(FState.FSentHistory.MaxSigned(), FState.FRecvHistory.MaxSigned());
    // Kept at 1 or more, the value a reset also starts from, even when the histories hold only
    // zeros.
    FState.FMaximum = maximum <= 0 ? 1 : maximum;
}

void Monitor::Refresh()
{
    if (FState.FErrorText.empty())
        FState.FErrorText = "Unknown Error";
    if (!FState.FError)
        CountRefresh();
    FHooks->RefreshStatus();
}

void Monitor::CountRefresh()
{
    if (!FSampleAccepted)
        return;
    // Cleared at once, so another refresh before new samples, such as the one in ConnectionLost,
    // cannot count the same ones twice.
    FSampleAccepted = false;
    MonitorState& s = FState;
    ++s.FSampleCount;
    // Only the totals depend on this setting; the sample count and averages go on without it.
    if (s.FLogData) {
        s.FTotalSent += static_cast<std::int64_t>(Covered(s.FCurSent));
        s.FTotalRecv += static_cast<std::int64_t>(Covered(s.FCurRecv));
    }
    const long double n = static_cast<long double>(s.FSampleCount);
    // A running mean that needs no stored samples: with n = 3, an average of 100 and a new sample
    // of 400 it gives (2 * 100 + 400) / 3 = 200. It takes the sample itself, not the bytes from
    // Covered, so it stays a rate where the totals are amounts.
    s.FAvgSent = static_cast<double>(((n - 1) * s.FAvgSent + s.FCurSent) / n);
    s.FAvgRecv = static_cast<double>(((n - 1) * s.FAvgRecv + s.FCurRecv) / n);
}
