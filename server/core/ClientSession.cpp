// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClientSession.h"

#include "Password.h"
#include "Protocol.h"
#include "ServerLines.h"

#include <algorithm>

namespace {

/// The name after a selection command: "ITF eth0" gives "eth0"; the bare command gives an empty
/// name. False when the line is not this command.
bool TakeSelection(std::string_view line, std::string_view command, std::string_view& name)
{
    // Protocol's selection commands end in a blank. Comparing without it accepts the bare command,
    // while a line such as "ITFeth0" matches neither form and is not taken as a selection.
    std::string_view bare = command.substr(0, command.size() - 1); // without its blank
    if (line == bare) {
        name = {};
        return true;
    }
    if (!line.starts_with(command))
        return false;
    name = line.substr(command.size());
    return true;
}

/// A name the list may carry as one word: as the kernel gives them, no blanks or control bytes.
bool Listable(std::string_view name)
{
    // Where char is signed, bytes from 0x80 up are negative; the test for c >= 0 keeps them from
    // being counted as control bytes, so names in UTF-8 can be listed.
    return !name.empty() && name.size() <= ClientSession::MaxListedName &&
           std::none_of(name.begin(), name.end(), [](char c) { return c >= 0 && c <= ' '; }) &&
           name.find('\x7f') == std::string_view::npos;
}

} // namespace

// Starts in the login phase. HandleLine moves the session on to the selection and then to
// streaming, where only Tick still produces output; a denied login, an unknown interface or one
// that disappears ends it in Finished, which nothing leaves. FPassword is only a view, so the text
// behind it has to stay in place.
ClientSession::ClientSession(std::string_view password, InterfaceDetails* details)
    : FPassword(password)
    , FDetails(details)
{}

ClientSession::Outcome ClientSession::HandleLine(std::string_view line, const InterfaceTable& table,
                                                 std::string& out)
{
    switch (FPhase) {
    case Phase::Login: {
        // The prefix test must come first: substr throws when the line is shorter than the
        // position it is given.
        bool accepted = line.starts_with(Protocol::Login) &&
                        Password::ConstantTimeEquals(line.substr(Protocol::Login.size()), FPassword);
        if (!accepted) {
            FPhase = Phase::Finished;
            ServerLines::AppendLine(out, Protocol::LoginDenied);
            return Outcome::Denied;
        }
        FPhase = Phase::Selection;
        ServerLines::AppendLine(out, Protocol::LoginAccepted);
        return Outcome::LoggedIn;
    }
    case Phase::Selection: {
        std::string_view name;
        // The phase stays at Selection after a list, so the client can ask again or select an
        // interface next.
        if (FDetails && line == Protocol::ListInterfaces) {
            AppendList(table, out);
            return Outcome::Listed;
        }
        if (FDetails && TakeSelection(line, Protocol::Counters, name))
            return AppendCounters(name, table, out);
        if (TakeSelection(line, Protocol::SelectNew, name))
            return Select(Mode::New, name, table, out);
        if (TakeSelection(line, Protocol::SelectClassic, name))
            return Select(Mode::Classic, name, table, out);
        return Outcome::Nothing;
    }
    case Phase::Streaming:
    case Phase::Finished:
        break;
    }
    return Outcome::Nothing;
}

ClientSession::Outcome ClientSession::Select(Mode mode, std::string_view name, const InterfaceTable& table,
                                             std::string& out)
{
    // The lookup comes before any member is changed, so a rejected selection leaves
    // InterfaceName() empty.
    const InterfaceState* state = table.Find(name);
    if (!state) {
        FPhase = Phase::Finished;
        ServerLines::AppendLine(out, Protocol::Error);
        return Outcome::Rejected;
    }
    FPhase = Phase::Streaming;
    FMode = mode;
    FInterface = state->Name;
    FAddress = table.AddressOf(*state);
    // Both sets start from the reading at the selection, so the first tick reports only what was
    // counted since then. With 1000 bytes at the selection and 1500 at the next tick, the new mode
    // works from 1000 to 1500, and the classic counter goes on from 1000.
    FLastRx = state->RxBytes;
    FLastTx = state->TxBytes;
    FSentRx = state->RxBytes;
    FSentTx = state->TxBytes;
    ServerLines::AppendAddress(out, FAddress);
    return Outcome::Selected;
}

ClientSession::Outcome ClientSession::Tick(const InterfaceTable& table, std::string& out)
{
    if (FPhase != Phase::Streaming)
        return Outcome::Nothing;
    const InterfaceState* state = table.Find(FInterface, FPlace);
    if (!state) {
        FPhase = Phase::Finished;
        ServerLines::AppendLine(out, Protocol::Error);
        return Outcome::Gone;
    }
    // The address goes out before the counter line of the same tick, and only when it differs from
    // the one last sent.
    if (const std::string& address = table.AddressOf(*state); address != FAddress) {
        FAddress = address;
        ServerLines::AppendAddress(out, FAddress);
    }
    if (FMode == Mode::Classic) {
        // A monitor takes a counter that goes back as a restart and loses that interval, so an
        // interface's own restart is carried over: only the wrap at 2^31 ever goes back (the sum
        // may wrap at 2^64 too, a multiple of 2^31).
        FSentRx += ServerLines::CounterAdvance(FLastRx, state->RxBytes);
        FSentTx += ServerLines::CounterAdvance(FLastTx, state->TxBytes);
        ServerLines::AppendClassicData(out, FSentRx, FSentTx);
    } else {
        ServerLines::AppendNewData(out, ServerLines::IntervalBytes(FLastRx, state->RxBytes),
                                   ServerLines::IntervalBytes(FLastTx, state->TxBytes));
    }
    // Updated only after both modes have used the previous reading; any earlier and every interval
    // would come out as zero.
    FLastRx = state->RxBytes;
    FLastTx = state->TxBytes;
    return Outcome::Data;
}

void ClientSession::AppendList(const InterfaceTable& table, std::string& out)
{
    const std::vector<std::string> defaults = FDetails->DefaultRouteInterfaces();
    auto holdsDefault = [&](const std::string& name) {
        return std::find(defaults.begin(), defaults.end(), name) != defaults.end();
    };
    // Places kept for the interfaces with a default route that come after the first MaxListed.
    std::size_t reserved = 0;
    // Counts with the same two tests as the loop below, so that reserved cannot drop below zero
    // when that loop takes one off for each default route interface it lists.
    for (const InterfaceState& state : table.Interfaces)
        if (Listable(state.Name) && holdsDefault(state.Name))
            ++reserved;
    std::size_t listed = 0;
    for (const InterfaceState& state : table.Interfaces) {
        if (!Listable(state.Name))
            continue;
        const bool isDefault = holdsDefault(state.Name);
        // An ordinary interface must leave room for the default ones still to come. With 300
        // interfaces and the only default route on the 290th, the ordinary ones stop at 255
        // entries (255 + 1 >= 256), and the 290th takes the last place.
        if (listed + (isDefault ? 0 : reserved) >= MaxListed)
            continue;
        if (isDefault)
            --reserved;
        InterfaceFlags flags = FDetails->LinkFlags(state.Name);
        // LinkFlags leaves Default false, so it is filled in from the route list fetched once
        // above.
        flags.Default = isDefault;
        ServerLines::AppendInterfaceEntry(out, state.Name, table.AddressOf(state), flags);
        ++listed;
    }
    ServerLines::AppendLine(out, Protocol::ListEnd);
}

ClientSession::Outcome ClientSession::AppendCounters(std::string_view name, const InterfaceTable& table,
                                                     std::string& out)
{
    const InterfaceState* state = table.Find(name);
    // The boot id is read only for a known interface. Either failure sends the same line to the
    // client and ends the session; the outcome alone tells the two apart.
    std::optional<std::string> bootId = state ? FDetails->BootId() : std::nullopt;
    if (!state || !bootId) {
        FPhase = Phase::Finished;
        ServerLines::AppendLine(out, Protocol::Error);
        return state ? Outcome::CountersUnavailable : Outcome::CountersRejected;
    }
    ServerLines::AppendCounters(out, state->RxBytes, state->TxBytes, *bootId);
    return Outcome::CountersSent;
}
