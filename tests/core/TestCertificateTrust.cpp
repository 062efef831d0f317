// SPDX-License-Identifier: GPL-3.0-or-later
#include "CertificateTrust.h"

#include "Fakes.h"
#include "Printing.h"

#include <QtTest/QTest>

#include <string>
#include <vector>

namespace {

const std::string Seen = "AB:CD:EF:01";
const std::string Pinned = "12:34:56:78";
const std::string Other = "99:88:77:66";

/// The question as the dialog gets it, played by the test.
class FakeAsker : public CertificateTrust::Asker
{
public:
    void Ask(const CertificateTrust::Question& question, bool again) override
    {
        Questions.push_back(question);
        Again.push_back(again);
    }
    void Withdraw() override { ++Withdrawn; }

    std::vector<CertificateTrust::Question> Questions;
    std::vector<bool> Again;
    int Withdrawn = 0;
};

/// The TLS client holding a finished handshake: going on makes the connection, as the real one does.
class FakeHeldConnection : public CertificateTrust::HeldConnection
{
public:
    FakeHeldConnection(FakeLineSocket& socket, LineProtocol& lines)
        : FSocket(socket)
        , FLines(lines)
    {}

    bool GoOn(const std::string& fingerprint) override
    {
        GoneOn.push_back(fingerprint);
        if (!StillHeld)
            return false;
        FSocket.SetConnected(true);
        FLines.csSVConnect();
        return true;
    }
    void Drop() override { ++Drops; }

    bool StillHeld = true; // false: the server closed it while the question waited
    std::vector<std::string> GoneOn;
    int Drops = 0;

private:
    FakeLineSocket& FSocket;
    LineProtocol& FLines;
};

SettingsRecord TlsSettings()
{
    SettingsRecord record;
    record.Host = "10.0.0.2";
    record.Port = 4665;
    record.Interface = "eth0";
    record.Password = "pw";
    record.Tls = true;
    return record;
}

struct TrustFixture
{
    TrustFixture()
        : m(TlsSettings())
        , held(m.csSV, m.lines)
        , trust(m.monitor, m.store, held, asker)
    {
        m.monitor.ResetAndConnect();
    }

    MonitorFixture m;
    FakeAsker asker;
    FakeHeldConnection held;
    CertificateTrust trust;
};

} // namespace

class TestCertificateTrust : public QObject
{
    Q_OBJECT

private slots:
    void nothingIsSentOrPinnedBeforeTrust_data();
    void nothingIsSentOrPinnedBeforeTrust();
    void closedWhileAskingConnectsAgain();
    void cancelPinsNothingAndIsNotAskedAgain();
    void aReconnectMeetingTheSameCertificateIsTheSameQuestion();
    void changedSettingsWithdrawTheQuestion();
    void aPinThatCannotBeStoredIsReported();
};

void TestCertificateTrust::nothingIsSentOrPinnedBeforeTrust_data()
{
    QTest::addColumn<std::string>("pinned");
    QTest::addColumn<std::string>("waiting"); // the error text while the question waits
    QTest::newRow("first contact") << std::string() << CertificateTexts::Waiting(Seen);
    QTest::newRow("changed certificate") << Pinned << CertificateTexts::ChangedWaiting(Seen, Pinned);
}

void TestCertificateTrust::nothingIsSentOrPinnedBeforeTrust()
{
    QFETCH(std::string, pinned);
    QFETCH(std::string, waiting);
    TrustFixture f;
    f.trust.Met(Seen, pinned);

    QCOMPARE(f.asker.Questions.size(), std::size_t(1));
    const CertificateTrust::Question& question = f.asker.Questions.front();
    QCOMPARE(question.Host, std::string("10.0.0.2"));
    QCOMPARE(question.Port, std::uint16_t(4665));
    QCOMPARE(question.Seen, Seen);
    QCOMPARE(question.Pinned, pinned);
    QVERIFY(!f.asker.Again.front());
    QVERIFY(f.trust.Asking());
    // The monitor waits in the error state (red icon, the reason in the tooltip), unconnected.
    QVERIFY(f.m.monitor.State().FError);
    QCOMPARE(f.m.monitor.State().FErrorText, waiting);
    QVERIFY(f.m.hooks.Calls.back() == "tray(-1,-1)");
    QCOMPARE(f.m.csSV.Sent(), std::string());
    QVERIFY(f.m.store.Saved.empty());
    QVERIFY(f.held.GoneOn.empty());

    QCOMPARE(f.trust.Answer(true), std::string());
    QCOMPARE(f.m.store.Saved.size(), std::size_t(1));
    SettingsRecord pin;
    pin.TlsFingerprint = Seen;
    QVERIFY(f.m.store.Saved.front() == pin); // that value alone: the others stay as they are
    QCOMPARE(f.held.GoneOn, std::vector<std::string>{Seen});
    QCOMPARE(f.m.csSV.Sent(), std::string("PASS pw\r\n")); // the login follows on the held connection
    QCOMPARE(f.m.csSV.Opens.size(), std::size_t(1));       // no new connection
    QVERIFY(!f.trust.Asking());
    QCOMPARE(f.m.monitor.Display()[DisplayField::Status], std::string("Connected!"));
}

void TestCertificateTrust::closedWhileAskingConnectsAgain()
{
    // The server ended the held connection (its login time ran out) while the user read the question:
    // the pin is stored, and a new connection meets it.
    TrustFixture f;
    f.trust.Met(Seen, std::string());
    f.held.StillHeld = false;
    QCOMPARE(f.trust.Answer(true), std::string());
    QCOMPARE(f.m.store.Saved.size(), std::size_t(1));
    QCOMPARE(f.m.store.Saved.front().TlsFingerprint, std::optional<std::string>(Seen));
    QCOMPARE(f.m.csSV.Opens, (std::vector<std::string>{"10.0.0.2:4665", "10.0.0.2:4665"}));
    QCOMPARE(f.m.csSV.Sent(), std::string());
    QVERIFY(!f.trust.Asking());
}

void TestCertificateTrust::cancelPinsNothingAndIsNotAskedAgain()
{
    TrustFixture f;
    f.trust.Met(Seen, Pinned);
    QCOMPARE(f.trust.Answer(false), std::string());
    QVERIFY(f.m.store.Saved.empty());
    QCOMPARE(f.held.Drops, 1);
    QVERIFY(f.held.GoneOn.empty());
    QCOMPARE(f.m.csSV.Sent(), std::string());
    QVERIFY(f.m.monitor.State().FError);
    QCOMPARE(f.m.monitor.State().FErrorText, CertificateTexts::Declined(Seen));
    QVERIFY(!f.trust.Asking());

    // The watchdog's next attempt meets the same certificate: refused without a question.
    f.m.monitor.Timer1Timer();
    f.trust.Met(Seen, Pinned);
    QCOMPARE(f.asker.Questions.size(), std::size_t(1));
    QCOMPARE(f.held.Drops, 2);
    QCOMPARE(f.m.monitor.State().FErrorText, CertificateTexts::Declined(Seen));

    // Another certificate is another question.
    f.trust.Met(Other, Pinned);
    QCOMPARE(f.asker.Questions.size(), std::size_t(2));
    QCOMPARE(f.asker.Questions.back().Seen, Other);
    QVERIFY(!f.asker.Again.back());
    f.trust.Answer(false);

    // Accepting the configuration asks again about what was refused.
    f.trust.SettingsChanged();
    f.m.monitor.ResetAndConnect();
    f.trust.Met(Seen, Pinned);
    QCOMPARE(f.asker.Questions.size(), std::size_t(3));
    QVERIFY(f.trust.Asking());
    QVERIFY(f.m.store.Saved.empty());
    QCOMPARE(f.m.csSV.Sent(), std::string());
}

void TestCertificateTrust::aReconnectMeetingTheSameCertificateIsTheSameQuestion()
{
    TrustFixture f;
    f.trust.Met(Seen, std::string());
    f.m.monitor.ResetAndConnect();
    f.trust.Met(Seen, std::string());
    QCOMPARE(f.asker.Again, (std::vector<bool>{false, true}));
    f.trust.Met(Other, std::string()); // the server showed another one meanwhile
    QCOMPARE(f.asker.Again, (std::vector<bool>{false, true, false}));
    QCOMPARE(f.asker.Questions.back().Seen, Other);
    f.trust.Answer(true);
    QCOMPARE(f.m.store.Saved.size(), std::size_t(1));
    QCOMPARE(f.m.store.Saved.front().TlsFingerprint, std::optional<std::string>(Other)); // what was shown
    QCOMPARE(f.held.GoneOn, std::vector<std::string>{Other});
}

void TestCertificateTrust::changedSettingsWithdrawTheQuestion()
{
    // The configuration changed while the question waited (another host, perhaps): its answer would
    // pin a certificate for settings it was not asked for.
    TrustFixture f;
    f.trust.Met(Seen, std::string());
    f.trust.SettingsChanged();
    QCOMPARE(f.asker.Withdrawn, 1);
    QCOMPARE(f.held.Drops, 1);
    QVERIFY(!f.trust.Asking());
    QCOMPARE(f.trust.Answer(true), std::string()); // a late answer does nothing
    QVERIFY(f.m.store.Saved.empty());
    QVERIFY(f.held.GoneOn.empty());
    QCOMPARE(f.m.csSV.Sent(), std::string());
    f.trust.SettingsChanged(); // nothing open: nothing to withdraw
    QCOMPARE(f.asker.Withdrawn, 1);
}

void TestCertificateTrust::aPinThatCannotBeStoredIsReported()
{
    TrustFixture f;
    f.m.store.SaveError = "Settings: the file cannot be written";
    f.trust.Met(Seen, std::string());
    QCOMPARE(f.trust.Answer(true), std::string("Settings: the file cannot be written"));
    QCOMPARE(f.m.csSV.Sent(), std::string("PASS pw\r\n")); // the user trusted it: this connection goes on
}

QTEST_APPLESS_MAIN(TestCertificateTrust)
#include "TestCertificateTrust.moc"
