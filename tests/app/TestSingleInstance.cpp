// SPDX-License-Identifier: GPL-3.0-or-later
#include "SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

/// A user id that is not ours ("nobody" on most systems).
constexpr uid_t OtherUser = 65534;

bool ChangeOwner(const QString& path, uid_t user)
{
    return ::lchown(QFile::encodeName(path).constData(), user, static_cast<gid_t>(-1)) == 0;
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void secondStartActivatesFirst();
    void staleSocketFileIsTakenOver();
    void defaultNameIsPerUserInRuntimeDirectory();
    void defaultNameWithoutAPrivateRuntimeDirectory_data();
    void defaultNameWithoutAPrivateRuntimeDirectory();
    void placeOfAnotherUserIsNotUsed_data();
    void placeOfAnotherUserIsNotUsed();
};

void TestSingleInstance::secondStartActivatesFirst()
{
    QTemporaryDir dir;
    const QString name = dir.filePath("sorvane-test");
    SingleInstance first(name);
    QSignalSpy activated(&first, &SingleInstance::Activated);
    QVERIFY(first.Claim());

    SingleInstance second(name);
    QVERIFY(!second.Claim());
    QTRY_COMPARE(activated.count(), 1);

    SingleInstance third(name);
    QVERIFY(!third.Claim());
    QTRY_COMPARE(activated.count(), 2);
}

void TestSingleInstance::staleSocketFileIsTakenOver()
{
    QTemporaryDir dir;
    const QString name = dir.filePath("sorvane-test");
    {
        QFile stale(name); // what a killed program leaves behind: a path nobody listens on
        QVERIFY(stale.open(QIODevice::WriteOnly));
    }
    SingleInstance instance(name);
    QVERIFY(instance.Claim());
    SingleInstance later(name);
    QVERIFY(!later.Claim());
}

void TestSingleInstance::defaultNameIsPerUserInRuntimeDirectory()
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const QString name = SingleInstance::DefaultName();
    QVERIFY2(name.startsWith(runtime.path() + "/sorvane-"), qPrintable(name));
    bool isNumber = false;
    name.section('-', -1).toUInt(&isNumber);
    QVERIFY2(isNumber, "ends with the user id");
}

void TestSingleInstance::defaultNameWithoutAPrivateRuntimeDirectory_data()
{
    QTest::addColumn<QString>("runtime"); // "unset", "missing", "open" (mode 0755)
    QTest::newRow("unset") << "unset";
    QTest::newRow("missing folder") << "missing";
    QTest::newRow("folder open to others") << "open";
}

void TestSingleInstance::defaultNameWithoutAPrivateRuntimeDirectory()
{
    QFETCH(QString, runtime);
    QTemporaryDir runtimeDir;
    QTemporaryDir temporary;
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    if (runtime == "unset") {
        qunsetenv("XDG_RUNTIME_DIR");
    } else if (runtime == "missing") {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path() + "/gone"));
    } else {
        QVERIFY(QFile::setPermissions(runtimeDir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                             QFile::ExeOwner | QFile::ReadOther |
                                                             QFile::ExeOther));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
    }
    const QString name = SingleInstance::DefaultName();
    QCOMPARE(name, QDir(temporary.path()).canonicalPath() + QString("/sorvane-%1/instance").arg(::geteuid()));

    // The folder is made private, and the check works there.
    SingleInstance first(name);
    QVERIFY(first.Claim());
    QCOMPARE(first.Problem(), "");
    struct stat info
    {};
    QCOMPARE(::lstat(QFile::encodeName(QFileInfo(name).absolutePath()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, 0700u);
    SingleInstance second(name);
    QVERIFY(!second.Claim());
    qunsetenv("TMPDIR");
}

void TestSingleInstance::placeOfAnotherUserIsNotUsed_data()
{
    QTest::addColumn<QString>("taken"); // what is in the place of the folder or the socket
    QTest::addColumn<QString>("problem");
    QTest::newRow("a file of another user in place of the folder") << "folder file"
                                                                   << "is not a folder";
    QTest::newRow("a listening socket of another user in place of the folder") << "folder socket"
                                                                               << "is not a folder";
    QTest::newRow("a folder of another user") << "folder"
                                              << "belongs to another user";
    QTest::newRow("a folder open to others") << "open folder"
                                             << "is open to other users";
    QTest::newRow("a listening socket of another user in the folder") << "socket"
                                                                      << "belongs to another user";
}

void TestSingleInstance::placeOfAnotherUserIsNotUsed()
{
    QFETCH(QString, taken);
    QFETCH(QString, problem);
    QTemporaryDir temporary;
    const QString folder = temporary.filePath("sorvane-test");
    const QString name = folder + "/instance";

    // What another local user left there: a listening socket answers as a monitor would.
    QLocalServer foreign;
    if (taken == "folder file") {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (taken == "folder socket") {
        QVERIFY(foreign.listen(folder));
    } else {
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(QFile::setPermissions(folder, taken == "open folder" ? QFileDevice::Permissions(0x7777)
                                                                     : QFileDevice::Permissions(0x7700)));
        if (taken == "socket")
            QVERIFY(foreign.listen(name));
    }
    const QString foreignPath = taken.startsWith("folder ") ? folder : taken == "socket" ? name : QString();
    if (!foreignPath.isEmpty() || taken == "folder") {
        if (::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QVERIFY(ChangeOwner(foreignPath.isEmpty() ? folder : foreignPath, OtherUser));
    }
    QSignalSpy foreignCalls(&foreign, &QLocalServer::newConnection);

    // Both start, each saying why there is no check; nothing is asked of the foreign socket.
    SingleInstance first(name);
    QVERIFY(first.Claim());
    QVERIFY2(first.Problem().contains(problem), qPrintable(first.Problem()));
    SingleInstance second(name);
    QVERIFY(second.Claim());
    QVERIFY2(!second.Problem().isEmpty(), "no check either");
    QTest::qWait(50);
    QCOMPARE(foreignCalls.count(), 0);
    QVERIFY(QFileInfo::exists(foreignPath.isEmpty() ? folder : foreignPath)); // left alone
}

QTEST_MAIN(TestSingleInstance)
#include "TestSingleInstance.moc"
