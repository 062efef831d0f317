#include "SingleInstance.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void secondStartActivatesFirst();
    void staleSocketFileIsTakenOver();
    void defaultNameIsPerUserInRuntimeDirectory();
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

QTEST_MAIN(TestSingleInstance)
#include "TestSingleInstance.moc"
