// SPDX-License-Identifier: GPL-3.0-or-later
#include "CertificateTrust.h"

#include "Monitor.h"

namespace CertificateTexts {

// The opening words and the "SHA-256 ..., pinned ...)" form are a contract with ExplainError,
// which finds its table entry by the start of this text and cuts both fingerprints out of it.
// ChangedWaiting shares both, so one entry explains the two.
std::string Changed(const std::string& seen, const std::string& pinned)
{
    return "TLS: the server's certificate has changed (SHA-256 " + seen + ", pinned " + pinned +
           "); nothing was sent. If the server has a new certificate, forget the pinned one in the "
           "configuration.";
}

std::string NotTrustedYet(const std::string& seen)
{
    return "TLS: the server's certificate is not trusted yet (SHA-256 " + seen +
           "); nothing was sent. The monitor's own connection asks whether to trust it.";
}

std::string Waiting(const std::string& seen)
{
    return "TLS: a new certificate waits for a decision (SHA-256 " + seen + "); nothing was sent.";
}

std::string ChangedWaiting(const std::string& seen, const std::string& pinned)
{
    return "TLS: the server's certificate has changed (SHA-256 " + seen + ", pinned " + pinned +
           "); nothing was sent. Trust the new one only if the server was given a new certificate.";
}

std::string Declined(const std::string& seen)
{
    return "TLS: the certificate was not trusted (SHA-256 " + seen + "); nothing was sent.";
}

} // namespace CertificateTexts

CertificateTrust::CertificateTrust(Monitor& monitor, SettingsStore& store, HeldConnection& connection,
                                   Asker& asker)
    : FMonitor(monitor)
    , FStore(store)
    , FConnection(connection)
    , FAsker(asker)
{}

void CertificateTrust::Met(const std::string& seen, const std::string& pinned)
{
    // A declined fingerprint is refused for whatever host shows it, until SettingsChanged clears
    // the set.
    if (FDeclined.count(seen) != 0) {
        FConnection.Drop();
        FMonitor.SourceFailed(CertificateTexts::Declined(seen));
        return;
    }
    Question question{FMonitor.Host(), FMonitor.Port(), seen, pinned};
    // Compared before FQuestion is overwritten below. A difference in host, port or either
    // fingerprint makes it a new question.
    const bool again = FQuestion && FQuestion->Host == question.Host && FQuestion->Port == question.Port &&
                       FQuestion->Seen == seen && FQuestion->Pinned == pinned;
    FQuestion = question;
    FMonitor.SourceFailed(pinned.empty() ? CertificateTexts::Waiting(seen)
                                         : CertificateTexts::ChangedWaiting(seen, pinned));
    FAsker.Ask(question, again);
}

std::string CertificateTrust::Answer(bool trust)
{
    if (!FQuestion)
        return {};
    // The question is taken out before the calls below, so a Met that follows from them can open a
    // new one without it being wiped here.
    const Question question = std::move(*FQuestion);
    FQuestion.reset();
    if (!trust) {
        FDeclined.insert(question.Seen);
        FConnection.Drop();
        FMonitor.SourceFailed(CertificateTexts::Declined(question.Seen));
        return {};
    }
    SettingsRecord pin;
    pin.TlsFingerprint = question.Seen; // the store keeps every other value as it is
    // The pin is saved before the connection goes on, so that a new connection finds it in the
    // store. A failed save does not stop the login; its error is only handed back.
    std::string error = FStore.Save(pin);
    if (!FConnection.GoOn(question.Seen))
        FMonitor.ResetAndConnect(); // the server closed the held connection: a new one meets the pin
    return error;
}

void CertificateTrust::SettingsChanged()
{
    // Runs even when no question is open, as an earlier "Cancel" may still be remembered.
    FDeclined.clear();
    if (!FQuestion)
        return;
    FQuestion.reset();
    FConnection.Drop();
    FAsker.Withdraw();
}
