// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SettingsStore.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

class Monitor;

/// What the traffic server's TLS connections say about a certificate that is not the pinned one.
/// Fingerprints are SHA-256 digests as upper-case hex pairs joined by colons ("AB:CD:...").
namespace CertificateTexts {
/// A connection that may not ask met a certificate other than the pinned one.
std::string Changed(const std::string& seen, const std::string& pinned);
/// A connection that may not ask (the interface list, the counters) met a certificate while none is
/// pinned.
std::string NotTrustedYet(const std::string& seen);
/// The monitor's connection met a certificate while none is pinned and waits for the user's answer.
std::string Waiting(const std::string& seen);
/// The monitor's connection met a certificate other than the pinned one and waits for the answer.
std::string ChangedWaiting(const std::string& seen, const std::string& pinned);
/// The user did not trust the certificate.
std::string Declined(const std::string& seen);
} // namespace CertificateTexts

/// Asks before the monitor's TLS connection trusts a certificate: one it has no pin for (a first
/// connection, or the first after "Forget") or one that differs from the pin. The connection has
/// finished the handshake and holds it without sending anything, not even the password; the
/// monitor shows the error state with the reason (a red tray icon whose tooltip says so) while the
/// question waits. Only "Trust" pins the certificate in the settings, and the connection goes on
/// to the login (on the held connection, or on a new one when the server has closed it meanwhile).
/// "Cancel" leaves nothing pinned and the monitor unconnected; the same certificate is then refused
/// without asking until the settings change.
class CertificateTrust
{
public:
    /// The question put to the user.
    struct Question
    {
        std::string Host;
        std::uint16_t Port = 0;
        std::string Seen;   // the certificate met
        std::string Pinned; // the one pinned before; empty on a first connection
    };

    /// Where the question is shown (the trust dialog).
    class Asker
    {
    public:
        virtual ~Asker() = default;
        /// Shows the question, or puts it in place of the one shown; the answer comes back through
        /// Answer. again: the same question is already shown (a reconnect met the same certificate).
        virtual void Ask(const Question& question, bool again) = 0;
        /// Takes the question away unanswered.
        virtual void Withdraw() = 0;
    };

    /// The connection that holds a finished handshake.
    class HeldConnection
    {
    public:
        virtual ~HeldConnection() = default;
        /// Goes on with the held connection, its certificate pinned as fingerprint; false when no
        /// connection with that certificate is held any more.
        virtual bool GoOn(const std::string& fingerprint) = 0;
        /// Lets the held connection go; nothing is sent on it.
        virtual void Drop() = 0;
    };

    CertificateTrust(Monitor& monitor, SettingsStore& store, HeldConnection& connection, Asker& asker);

    /// The monitor's connection finished its handshake with a certificate of fingerprint seen where
    /// pinned (empty: none) was expected, and holds it.
    void Met(const std::string& seen, const std::string& pinned);
    /// The user's answer to the question shown. Returns the store's error when the pin could not be
    /// stored (the connection goes on regardless; the next one asks again); otherwise empty.
    std::string Answer(bool trust);
    /// The settings changed (the configuration was accepted): a question still open is withdrawn,
    /// and certificates answered with "Cancel" are asked about again.
    void SettingsChanged();

    /// True while a question waits for its answer.
    bool Asking() const { return FQuestion.has_value(); }
    const std::optional<Question>& OpenQuestion() const { return FQuestion; }

private:
    Monitor& FMonitor;
    SettingsStore& FStore;
    HeldConnection& FConnection;
    Asker& FAsker;
    std::optional<Question> FQuestion;
    std::set<std::string> FDeclined; // fingerprints answered with "Cancel"
};
