// SPDX-License-Identifier: GPL-3.0-or-later
// Several monitors at once: each profile has its own settings file, tray icon, caption and
// connection, in one process as in separate programs started with --profile.
#include "FakeHttpServer.h"
#include "FakePageFetcher.h"
#include "Printing.h"
#include "SorvaneForm.h"

#include <Version.h>

#include <QtSettingsStore.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <memory>

class TestProfiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void profilesKeepApart();
    void programsRunSideBySide();
    void invalidProfileNames_data();
    void invalidProfileNames();

private:
    void WriteProfile(const QString& profile, const QString& host, quint16 port);
};

namespace {

/// The main window's caption before any suffix: the product and the version being built.
const std::string Caption{Version::Caption};

FormEnvironment Environment(const QString& profile)
{
    FormEnvironment environment;
    environment.IconWidth = 32;
    environment.TitleBarHeight = 19;
    environment.Profile = profile;
    return environment;
}

QString ConfigFolder()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + "/Dalvor";
}

/// Each request answered with a page for eth0.
FakeHttpServer::Responder PageServer()
{
    return [](QTcpSocket& socket, int request) {
        socket.write(FakeHttpServer::Answer(
            200, QByteArray::fromStdString(CounterPage("eth0", 1000ull * request, 500ull * request))));
    };
}

} // namespace

void TestProfiles::init()
{
    QDir(ConfigFolder()).removeRecursively();
    QVERIFY(QDir().mkpath(ConfigFolder()));
}

void TestProfiles::WriteProfile(const QString& profile, const QString& host, quint16 port)
{
    QFile file(ConfigFolder() + "/Sorvane-" + profile + ".conf");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[General]\nSource=node_exporter\nHost=" + host.toUtf8() +
               "\nPort=" + QByteArray::number(port) + "\nInterface=eth0\n");
}

void TestProfiles::profilesKeepApart()
{
    FakeHttpServer alphaServer(PageServer(), QHostAddress("127.0.0.1"));
    FakeHttpServer betaServer(PageServer(), QHostAddress("127.0.0.2"));
    WriteProfile("alpha", "127.0.0.1", alphaServer.Port());
    WriteProfile("beta", "127.0.0.2", betaServer.Port());

    QtSettingsStore alphaStore("alpha"), betaStore("beta"), defaultStore;
    QCOMPARE(alphaStore.FileName(), ConfigFolder() + "/Sorvane-alpha.conf");
    QCOMPARE(alphaStore.KeyFileName(), ConfigFolder() + "/Sorvane-alpha.key");
    QCOMPARE(defaultStore.FileName(), ConfigFolder() + "/Sorvane.conf");

    TSorvaneForm alpha(alphaStore, Environment("alpha"));
    TSorvaneForm beta(betaStore, Environment("beta"));
    QTRY_COMPARE_WITH_TIMEOUT(alpha.Core().Display()[DisplayField::Status], std::string("Connected!"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(beta.Core().Display()[DisplayField::Status], std::string("Connected!"), 5000);

    // Each its own connection: every request of a server came from its own monitor.
    QVERIFY(!alphaServer.Requests.isEmpty());
    QVERIFY(!betaServer.Requests.isEmpty());
    QVERIFY(
        alphaServer.Requests.front().contains("Host: 127.0.0.1:" + QByteArray::number(alphaServer.Port())));
    QVERIFY(betaServer.Requests.front().contains("Host: 127.0.0.2:" + QByteArray::number(betaServer.Port())));

    // Each its own icon and a caption that names the watched host.
    QCOMPARE(alpha.Tray().Id(), QString("sorvane-alpha"));
    QCOMPARE(beta.Tray().Id(), QString("sorvane-beta"));
    QCOMPARE(alpha.Tray().Title(), QString("Sorvane (alpha)"));
    QCOMPARE(alpha.windowTitle(), QString::fromStdString(Caption + " [127.0.0.1] - eth0"));
    QCOMPARE(beta.windowTitle(), QString::fromStdString(Caption + " [127.0.0.2] - eth0"));
    QCOMPARE(beta.Core().Display()[DisplayField::TrayHint].rfind("Sorvane [127.0.0.2] eth0", 0),
             std::size_t(0));

    // The default settings stay as they were: nothing was written for the profiles there.
    QCOMPARE(QFile::exists(ConfigFolder() + "/Sorvane.conf"), false);
}

void TestProfiles::programsRunSideBySide()
{
    FakeHttpServer alphaServer(PageServer());
    FakeHttpServer betaServer(PageServer());
    WriteProfile("alpha", "127.0.0.1", alphaServer.Port());
    WriteProfile("beta", "127.0.0.1", betaServer.Port());
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");

    std::unique_ptr<QProcess> programs[3];
    auto start = [&](int i, const QString& profile) {
        programs[i] = std::make_unique<QProcess>();
        programs[i]->setProcessEnvironment(environment);
        programs[i]->setProcessChannelMode(QProcess::ForwardedChannels);
        programs[i]->start(SORVANE_PROGRAM, {"--profile", profile});
        return programs[i]->waitForStarted(5000);
    };
    auto stopAll = qScopeGuard([&programs] {
        for (auto& program : programs)
            if (program && program->state() != QProcess::NotRunning) {
                program->terminate(); // children of this test, by their own ids
                if (!program->waitForFinished(5000))
                    program->kill();
            }
    });

    QVERIFY(start(0, "alpha"));
    QVERIFY(start(1, "beta"));
    QTRY_VERIFY_WITH_TIMEOUT(alphaServer.Requests.size() >= 2 && betaServer.Requests.size() >= 2, 15000);

    // A second start of a running profile finds it, asks it to show itself and ends.
    QVERIFY(start(2, "alpha"));
    QVERIFY(programs[2]->waitForFinished(10000));
    QCOMPARE(programs[2]->exitCode(), 0);
    QCOMPARE(programs[0]->state(), QProcess::Running);
    QCOMPARE(programs[1]->state(), QProcess::Running);
    const qsizetype alphaRequests = alphaServer.Requests.size();
    QTRY_VERIFY_WITH_TIMEOUT(alphaServer.Requests.size() > alphaRequests, 5000);
}

void TestProfiles::invalidProfileNames_data()
{
    QTest::addColumn<QString>("profile");
    QTest::newRow("path") << "../other";
    QTest::newRow("slash") << "a/b";
    QTest::newRow("hidden") << ".conf";
    QTest::newRow("empty") << "";
    QTest::newRow("blank") << "my profile";
    QTest::newRow("too long") << QString(65, u'a');
}

void TestProfiles::invalidProfileNames()
{
    QFETCH(QString, profile);
    QVERIFY(!QtSettingsStore::ValidProfileName(profile));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.start(SORVANE_PROGRAM, {"--profile", profile});
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 2);
    QVERIFY2(program.readAllStandardError().contains("invalid profile name"), qPrintable(profile));
    QVERIFY(!QDir(ConfigFolder()).entryList(QDir::Files).join(' ').contains("Sorvane-"));
}

int main(int argc, char** argv)
{
    // A settings folder of this run's own, set before Qt reads the standard paths; the programs
    // started here inherit it.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    TestProfiles test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestProfiles.moc"
