// SPDX-License-Identifier: GPL-3.0-or-later
#include "Fakes.h"
#include "Printing.h"
#include "StatusPresenter.h"

#include <Version.h>

#include <QLocale>
#include <QtTest/QTest>

#include <string>
#include <utility>
#include <vector>

// Drives the presenter through the monitor and the line protocol, with a fake socket, store, clock
// and timer around them, and checks the texts and pictures that come out. A test builds a
// PresenterFixture, usually logs in, feeds server lines to lines.csSVRead or closes csSV, and then
// looks at the result. Final texts are read from monitor.Display(), while RecordingPresenter keeps
// announcements in order for tests that need intermediate values. Those tests clear the recording
// first, so that what the start-up announced is left out.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(LocalDateTime)

namespace {

/// The main window's caption before any suffix: the product and the version being built.
const std::string Caption{Version::Caption};

// Fixed locales keep the expected separators and date forms independent of the settings of the
// machine that runs the tests.
const QLocale English(QLocale::English, QLocale::UnitedStates);
const QLocale German(QLocale::German, QLocale::Germany);
constexpr QRgb ErrorRed = qRgb(240, 0, 0);
constexpr QRgb BusyGreen = qRgb(0, 240, 0);

/// The presenter as the window uses it, recording what it announces.
class RecordingPresenter : public StatusPresenter
{
public:
    using StatusPresenter::StatusPresenter;

    // Stores a copy of each text, so a value that is overwritten within the same refresh, such as
    // a "?" followed by a rate, can still be seen afterwards.
    void DisplayChanged(DisplayField field, const std::string& text) override
    {
        Changes.emplace_back(field, text);
    }

    // Counts announcements rather than differences: the same text announced twice counts as two.
    int ChangesOf(DisplayField field) const
    {
        int n = 0;
        for (const auto& change : Changes)
            n += change.first == field ? 1 : 0;
        return n;
    }

    std::vector<std::pair<DisplayField, std::string>> Changes;
    std::vector<Picture> Images;

protected:
    // The order of the calls is kept because picturesAreRedrawnInOrder compares the whole
    // sequence.
    void ImageChanged(Picture which) override { Images.push_back(which); }
};

// The Host and Interface set here come back in the expected captions and tray hints, so changing
// them means changing those texts too. The two parameters are the settings that the tests vary.
SettingsRecord Settings(bool logData = false, bool showTrafficInTitle = false)
{
    SettingsRecord r;
    r.Host = "10.0.0.2";
    r.Port = 4664;
    r.Interface = "eth0";
    r.Password = "pw";
    r.NewItf = true; // counter lines carry ready-made samples
    r.LogData = logData;
    r.ShowTrafficInTitle = showTrafficInTitle;
    return r;
}

// Members are built in the order of their declaration, so monitor must stay below store and clock,
// and lines and presenter below monitor. Destruction runs the other way: presenter goes before the
// monitor that was given its address.
struct PresenterFixture
{
    explicit PresenterFixture(SettingsRecord settings = Settings(), const QLocale& locale = English)
        : store(std::move(settings))
        , monitor(store, clock)
        , lines(monitor, csSV, flushTimer)
        , presenter(monitor, locale)
    {
        monitor.SetHooks(&presenter);
        monitor.SetSource(&lines);
        presenter.SetBaseCaption(Caption);
        // Lets a test cause a connection loss with csSV.Close() alone. The lambda holds this, so a
        // copy of the fixture would still call into the original.
        csSV.OnDisconnect = [this] { lines.csSVDisconnect(); };
    }

    // Replays a successful start in the order of a real one: the monitor resets and connects, the
    // socket becomes connected, the protocol is told so, and the server accepts the password.
    // SetConnected comes before csSVConnect so that the protocol finds the socket already
    // connected.
    void ConnectAndLogIn()
    {
        monitor.ResetAndConnect();
        csSV.SetConnected(true);
        lines.csSVConnect();
        lines.csSVRead("PASS OK\r\n");
    }

    // Returns a reference into the live display, so a text needed for a later comparison has to be
    // copied.
    const std::string& Field(DisplayField field) const { return monitor.Display()[field]; }

    FakeLineSocket csSV;
    FakeSettingsStore store;
    FakeClock clock;
    FakeOneShotTimer flushTimer;
    Monitor monitor;
    LineProtocol lines;
    RecordingPresenter presenter;
};

} // namespace

class TestStatusPresenter : public QObject
{
    Q_OBJECT

private slots:
    void caption_data();
    void caption();
    void lossWithoutTextShowsUnknownError();
    void captionIsRebuiltEveryTime();
    void panelsStayWhileLogDataIsOff();
    void totalsAndLogStart_data();
    void totalsAndLogStart();
    void errorStateCountsNothing();
    void labelsTitleAndHintFollowTheSamples_data();
    void labelsTitleAndHintFollowTheSamples();
    void labelsKeepQuestionMarkWithoutSamples();
    void picturesAreRedrawnInOrder();
    void trayIconTurnsRedOnLoss();
    void picturesOwedBeforeAResetShowTheStateBeforeIt();
    void showHelpTakesEffectAtTheNextPaint();
};

void TestStatusPresenter::caption_data()
{
    QTest::addColumn<std::string>("line");
    QTest::addColumn<std::string>("caption");
    QTest::addColumn<std::string>("status");
    // The address in this line does not show up in the caption; only the configured interface is
    // appended.
    QTest::newRow("normal") << std::string("IPADDR 10.0.0.9") << (Caption + " - eth0")
                            << std::string("Connected!");
    QTest::newRow("password denied") << std::string("PASS DENIED")
                                     << (Caption + " - ERROR: Invalid Password! - eth0")
                                     << std::string("Invalid Password!");
    QTest::newRow("interface rejected")
        << std::string("ERROR") << (Caption + " - ERROR: Invalid interface - eth0")
        << std::string("Invalid interface");
}

// Sends one server line after a good login. An error then shows in two forms: with "ERROR: " in
// front between product and interface in the caption, and bare in the status field.
void TestStatusPresenter::caption()
{
    QFETCH(std::string, line);
    QFETCH(std::string, caption);
    QFETCH(std::string, status);
    PresenterFixture f;
    f.ConnectAndLogIn();
    f.lines.csSVRead(line + "\r\n");
    QCOMPARE(f.Field(DisplayField::Caption), caption);
    QCOMPARE(f.Field(DisplayField::Status), status);
}

void TestStatusPresenter::lossWithoutTextShowsUnknownError()
{
    PresenterFixture f;
    f.ConnectAndLogIn(); // the connect cleared the error text; the refresh filled it in
    QCOMPARE(f.monitor.State().FErrorText, std::string("Unknown Error"));
    QCOMPARE(f.Field(DisplayField::Caption), Caption + " - eth0");
    // The socket closes without giving a reason, so the text that the earlier refresh filled in is
    // what both fields now show.
    f.csSV.Close();
    QCOMPARE(f.Field(DisplayField::Caption), Caption + " - ERROR: Unknown Error - eth0");
    QCOMPARE(f.Field(DisplayField::Status), std::string("Unknown Error"));
}

// An error part must neither pile up nor linger in the caption. The denied password in the middle
// of the first batch adds its part, and the data lines after it must lead back to the plain
// product and interface.
void TestStatusPresenter::captionIsRebuiltEveryTime()
{
    PresenterFixture f;
    f.ConnectAndLogIn();
    f.lines.csSVRead("NDATA 10 20\r\nPASS DENIED\r\nNDATA 10 20\r\nNDATA 10 20\r\n");
    QCOMPARE(f.Field(DisplayField::Caption), Caption + " - eth0");
    // The status label keeps the error text until the next "Connected!".
    QCOMPARE(f.Field(DisplayField::Status), std::string("Connected!"));
    // IPADDR removes the error from the caption but leaves the status alone, whereas the data
    // lines above brought "Connected!" back.
    f.lines.csSVRead("PASS DENIED\r\nIPADDR 1.2.3.4\r\n");
    QCOMPARE(f.Field(DisplayField::Status), std::string("Invalid Password!"));
    QCOMPARE(f.Field(DisplayField::Caption), Caption + " - eth0");
}

// Logs in step by step instead of through ConnectAndLogIn, because the recording has to be cleared
// after the reset but before the login.
void TestStatusPresenter::panelsStayWhileLogDataIsOff()
{
    PresenterFixture f(Settings(false));
    f.monitor.ResetAndConnect();
    f.presenter.Changes.clear();
    f.csSV.SetConnected(true);
    f.lines.csSVConnect();
    f.lines.csSVRead("PASS OK\r\nNDATA 5000 7000\r\nNDATA 6000 8000\r\n");
    QCOMPARE(f.presenter.ChangesOf(DisplayField::Panel0), 0);
    QCOMPARE(f.presenter.ChangesOf(DisplayField::Panel1), 0);
    QCOMPARE(f.presenter.ChangesOf(DisplayField::Panel2), 0);
    QCOMPARE(f.Field(DisplayField::Panel0), std::string());
    // The two samples report 7000 and 8000 bytes sent, yet with LogData off nothing is added up.
    QCOMPARE(f.monitor.State().FTotalSent, std::int64_t{0});
}

void TestStatusPresenter::totalsAndLogStart_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<LocalDateTime>("start");
    QTest::addColumn<std::string>("sent");
    QTest::addColumn<std::string>("received");
    QTest::addColumn<std::string>("started");
    // The sent total is 1152 / 1024 = 1.125, shown as 1.13KB, while exactly 1024 still counts as
    // bytes and gets two decimals and a group separator. The German row swaps the comma and the
    // point.
    QTest::newRow("en_US") << English << LocalDateTime{2026, 12, 15, 21, 30, 15, 0}
                           << std::string("Sent: 1.13KB") << std::string("Recv: 1,024.00 bytes")
                           << std::string("Log started at 12/15/26 9:30:15 PM");
    QTest::newRow("de_DE") << German << LocalDateTime{2026, 12, 15, 9, 30, 15, 0}
                           << std::string("Sent: 1,13KB") << std::string("Recv: 1.024,00 bytes")
                           << std::string("Log started at 15.12.26 09:30:15");
    // The 250 ms do not count as a time of day, so the start is shown as a date only.
    QTest::newRow("midnight") << English << LocalDateTime{2026, 12, 15, 0, 0, 0, 250}
                              << std::string("Sent: 1.13KB") << std::string("Recv: 1,024.00 bytes")
                              << std::string("Log started at 12/15/26");
}

void TestStatusPresenter::totalsAndLogStart()
{
    QFETCH(QLocale, locale);
    QFETCH(LocalDateTime, start);
    QFETCH(std::string, sent);
    QFETCH(std::string, received);
    QFETCH(std::string, started);
    PresenterFixture f(Settings(true), locale);
    // The clock is set before connecting, so that the log start read from it is the row's moment.
    f.clock.Current = start;
    f.ConnectAndLogIn();
    f.lines.csSVRead("NDATA 1024 1152\r\n"); // totals of 1152 sent and 1024 received
    QCOMPARE(f.Field(DisplayField::Panel0), sent);
    QCOMPARE(f.Field(DisplayField::Panel1), received);
    QCOMPARE(f.Field(DisplayField::Panel2), started);
}

void TestStatusPresenter::errorStateCountsNothing()
{
    PresenterFixture f(Settings(true));
    f.ConnectAndLogIn();
    // A reference to the live state, which moves on with every call below. The comparisons
    // therefore need the separate copy taken in before.
    const MonitorState& s = f.monitor.State();
    // Goes straight to the protocol instead of through csSVRead, so the sample is stored without
    // the refresh that would count it. The received amount comes first in the line, the sent
    // amount second.
    f.lines.ProcessDataLine("1000 3000"); // a sample waiting for a refresh to count it
    const MonitorState before = s;
    f.csSV.Close(); // the loss refreshes in the error state
    QCOMPARE(s.FSampleCount, before.FSampleCount);
    QCOMPARE(s.FAvgSent, before.FAvgSent);
    QCOMPARE(s.FAvgRecv, before.FAvgRecv);
    QCOMPARE(s.FTotalSent, before.FTotalSent);
    QCOMPARE(s.FTotalRecv, before.FTotalRecv);
    QCOMPARE(f.Field(DisplayField::Panel0),
             "Sent: " + FormatBytes(before.FTotalSent, f.presenter.Separators()));

    // Counting resumes with this line and adds just its own sample: one more in the count, 3000
    // sent and 1000 received. The sample left waiting before the loss is not added afterwards.
    f.lines.csSVRead("NDATA 1000 3000\r\n");
    QCOMPARE(s.FSampleCount, before.FSampleCount + 1);
    QCOMPARE(s.FTotalSent, before.FTotalSent + 3000);
    QCOMPARE(s.FTotalRecv, before.FTotalRecv + 1000);
}

void TestStatusPresenter::labelsTitleAndHintFollowTheSamples_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<bool>("showTrafficInTitle");
    QTest::addColumn<std::string>("sentLabel");
    QTest::addColumn<std::string>("receivedLabel");
    QTest::addColumn<std::string>("title");
    QTest::addColumn<std::string>("hint");
    // Averages 576.5 and 768.5, shown truncated.
    QTest::newRow("en_US, plain title")
        << English << false << std::string("1.1 kb/s (~576 bps)") << std::string("1.5 kb/s (~768 bps)")
        << Caption << std::string("Sorvane [10.0.0.2] eth0\rSent: 1.1 kb/s\rRecv: 1.5 kb/s");
    QTest::newRow("de_DE, traffic in title")
        << German << true << std::string("1,1 kb/s (~576 bps)") << std::string("1,5 kb/s (~768 bps)")
        << ("[S: 1,1 kb/s - R: 1,5 kb/s] - " + Caption)
        << std::string("Sorvane [10.0.0.2] eth0\rSent: 1,1 kb/s\rRecv: 1,5 kb/s");
}

void TestStatusPresenter::labelsTitleAndHintFollowTheSamples()
{
    QFETCH(QLocale, locale);
    QFETCH(bool, showTrafficInTitle);
    QFETCH(std::string, sentLabel);
    QFETCH(std::string, receivedLabel);
    QFETCH(std::string, title);
    QFETCH(std::string, hint);
    PresenterFixture f(Settings(false, showTrafficInTitle), locale);
    f.ConnectAndLogIn();
    f.lines.csSVRead("NDATA 1 1\r\nNDATA 1536 1152\r\n");
    QCOMPARE(f.monitor.State().FAvgSent, 576.5);
    QCOMPARE(f.monitor.State().FAvgRecv, 768.5);
    // Painting a graph is what puts the rate in the place of "?", so both are painted before the
    // labels are read.
    f.presenter.pbPaint(GraphBox::Send);
    f.presenter.pbPaint(GraphBox::Receive);
    QCOMPARE(f.Field(DisplayField::Sent), sentLabel);
    QCOMPARE(f.Field(DisplayField::Received), receivedLabel);
    QCOMPARE(f.Field(DisplayField::ApplicationTitle), title);
    QCOMPARE(f.Field(DisplayField::TrayHint), hint);
    // The first 8 characters are the rate without the average, "1.1 kb/s" of "1.1 kb/s (~576
    // bps)". The length holds for both locales because the decimal comma takes one character as
    // well.
    QCOMPARE(f.presenter.SentText(), sentLabel.substr(0, 8));
    QCOMPARE(f.presenter.RecvText(), receivedLabel.substr(0, 8));
}

// Follows the labels through three stages: logged in without samples, a loss while the histories
// hold one sample, and a reset that empties them.
void TestStatusPresenter::labelsKeepQuestionMarkWithoutSamples()
{
    PresenterFixture f(Settings(false, true));
    f.ConnectAndLogIn();
    QCOMPARE(f.Field(DisplayField::Sent), std::string("?"));
    QCOMPARE(f.Field(DisplayField::Received), std::string("?"));
    QCOMPARE(f.Field(DisplayField::TrayHint),
             std::string("Sorvane [10.0.0.2] eth0\rSent: 0 bps\rRecv: 0 bps"));
    // SentText and RecvText are still empty, which leaves the two gaps in the title. The hint
    // writes 0 bps in the same situation.
    QCOMPARE(f.Field(DisplayField::ApplicationTitle), ("[S:  - R: ] - " + Caption));

    // A refresh sets "?", and the graph painted right after it puts the value back while its
    // history holds samples.
    f.lines.csSVRead("NDATA 100 200\r\n");
    f.presenter.Changes.clear();
    f.csSV.Close();
    std::vector<std::string> sentTexts;
    for (const auto& change : f.presenter.Changes)
        if (change.first == DisplayField::Sent)
            sentTexts.push_back(change.second);
    QCOMPARE(sentTexts.size(), std::size_t{2});
    QCOMPARE(sentTexts[0], std::string("?"));
    // Only the 10 characters up to the average are compared; the average itself is not this test's
    // concern.
    QCOMPARE(sentTexts[1].substr(0, 10), std::string("200 bps (~"));

    // The reset empties the histories: "?" stays, and the title keeps the last rates shown.
    const std::string sentBefore = f.presenter.SentText();
    // Both texts are copied before the reset, so the comparisons after it are with the old values.
    const std::string recvBefore = f.presenter.RecvText();
    QCOMPARE(sentBefore, std::string("200 bps"));
    QCOMPARE(recvBefore, std::string("100 bps"));
    f.monitor.ResetAndConnect();
    f.csSV.SetConnected(true);
    f.lines.csSVConnect();
    f.lines.csSVRead("PASS OK\r\n");
    QCOMPARE(f.Field(DisplayField::Sent), std::string("?"));
    QCOMPARE(f.presenter.SentText(), sentBefore);
    QCOMPARE(f.presenter.RecvText(), recvBefore);
    QCOMPARE(f.Field(DisplayField::ApplicationTitle), ("[S: 200 bps - R: 100 bps] - " + Caption));
}

void TestStatusPresenter::picturesAreRedrawnInOrder()
{
    PresenterFixture f;
    // The three sizes differ from each other, so a picture painted with another one's size would
    // be noticed.
    f.presenter.SetGraphSize(GraphBox::Send, QSize(164, 180));
    f.presenter.SetGraphSize(GraphBox::Receive, QSize(150, 170));
    f.presenter.SetIconBoxSize(QSize(32, 180));
    f.ConnectAndLogIn();
    f.presenter.Images.clear();
    f.lines.csSVRead("NDATA 1536 1152\r\n");
    using P = Picture;
    QCOMPARE(f.presenter.Images, (std::vector<P>{P::TrayIcon, P::SendGraph, P::ReceiveGraph, P::IconBox}));
    QCOMPARE(f.presenter.GraphImage(GraphBox::Send).size(), QSize(164, 180));
    QCOMPARE(f.presenter.GraphImage(GraphBox::Receive).size(), QSize(150, 170));
    QCOMPARE(f.presenter.Image(P::ReceiveGraph).size(), QSize(150, 170));
    QCOMPARE(f.presenter.IconBoxImage().size(), QSize(32, 180));
    QCOMPARE(f.presenter.TrayIconImage().size(), QSize(32, 32));
    // One sample each: no bar, the marker in column 1.
    QCOMPARE(f.presenter.GraphImage(GraphBox::Send).pixel(1, 40) & 0xFFFFFFu,
             qRgb(128, 128, 128) & 0xFFFFFFu);
    // Pixel (5, 5) lies inside the tray icon's sent square, clear of the received square that
    // overlaps its corner.
    QCOMPARE(f.presenter.TrayIconImage().pixel(5, 5), BusyGreen);
    // The icon is centred in a box 180 high, so it starts at row 90 - 16 = 74. Row 79 is row 5 of
    // the icon, and row 73 just above it is still background.
    QCOMPARE(f.presenter.IconBoxImage().pixel(5, 90 - 16 + 5), BusyGreen);
    QCOMPARE(f.presenter.IconBoxImage().pixel(5, 90 - 16 - 1), f.presenter.ButtonFace());
}

void TestStatusPresenter::trayIconTurnsRedOnLoss()
{
    PresenterFixture f;
    f.ConnectAndLogIn();
    f.lines.csSVRead("NDATA 1536 1152\r\n");
    f.csSV.Close();
    // One pixel from the sent square and one from the received square: a loss colours both,
    // although the last samples were busy.
    QCOMPARE(f.presenter.TrayIconImage().pixel(5, 5), ErrorRed);
    QCOMPARE(f.presenter.TrayIconImage().pixel(25, 25), ErrorRed);
    // The box keeps its initial size here. With a height of 65 the icon starts at row 32 - 16 =
    // 16, so this is icon pixel (25, 25) at row 41.
    QCOMPARE(f.presenter.IconBoxImage().pixel(25, 65 / 2 - 16 + 25), ErrorRed);
}

void TestStatusPresenter::picturesOwedBeforeAResetShowTheStateBeforeIt()
{
    PresenterFixture f;
    f.ConnectAndLogIn();
    f.lines.csSVRead("NDATA 1536 1152\r\nNDATA 3000 2000\r\n");
    // A second painter with the same separators and size makes the reference picture. It reads the
    // live state, so it has to paint before the reset empties the histories.
    GraphPainter painter;
    painter.SetSeparators(f.presenter.Separators());
    const QImage before =
        painter.Paint(f.presenter.GraphSize(GraphBox::Send), f.monitor.State(), GraphBox::Send, false);

    // The reset closes the connection, whose refresh paints the graphs, and then empties the
    // histories: the picture is the one that refresh painted, not an empty graph.
    f.monitor.ResetAndConnect();
    QVERIFY(f.monitor.State().FSentHistory.empty());
    QCOMPARE(f.presenter.GraphImage(GraphBox::Send), before);
    QCOMPARE(f.presenter.TrayIconImage().pixel(5, 5), ErrorRed);

    // The next paint shows the reset state.
    f.presenter.pbPaint(GraphBox::Send);
    QVERIFY(f.presenter.GraphImage(GraphBox::Send) != before);
}

void TestStatusPresenter::showHelpTakesEffectAtTheNextPaint()
{
    PresenterFixture f;
    f.ConnectAndLogIn();
    f.lines.csSVRead("NDATA 1536 1152\r\n");
    // A deep copy keeps the reference apart from the presenter's image, which is painted again
    // below.
    const QImage plain = f.presenter.GraphImage(GraphBox::Send).copy();
    f.presenter.SetShowHelp(true);
    // Setting the flag alone leaves the picture as it is; only pbPaint brings the change in, and
    // switching it off again must restore the same pixels.
    QCOMPARE(f.presenter.GraphImage(GraphBox::Send), plain);
    f.presenter.pbPaint(GraphBox::Send);
    QVERIFY(f.presenter.GraphImage(GraphBox::Send) != plain);
    f.presenter.SetShowHelp(false);
    f.presenter.pbPaint(GraphBox::Send);
    QCOMPARE(f.presenter.GraphImage(GraphBox::Send), plain);
}

// Unlike QTEST_APPLESS_MAIN, this creates an application object before the slots run.
QTEST_MAIN(TestStatusPresenter)
#include "TestStatusPresenter.moc"
