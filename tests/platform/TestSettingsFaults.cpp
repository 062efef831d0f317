// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store in a damaged environment: a settings path that cannot be read, damaged
// contents, values of the wrong type, faulty key files and saves killed half-way. Loading never
// writes: every case compares the whole settings folder before and after.
#include "FaultReport.h"
#include "PasswordProtector.h"
#include "Printing.h"
#include "QtSettingsStore.h"
#include "SettingsFiles.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <tuple>

namespace {

/// Every value set, as the configuration dialog saves them.
SettingsRecord FullRecord(const std::string& host, const std::string& password)
{
    SettingsRecord record;
    record.Host = host;
    record.Port = 4665;
    record.Interface = "eth0";
    record.Password = password;
    record.NewItf = true;
    record.NewColor = false;
    record.LogData = true;
    record.ShowTrafficInTitle = false;
    return record;
}

/// Everything below folder, links and pipes not followed or opened: path, type and mode, size,
/// modification time in nanoseconds and, for a regular file, a digest of its bytes.
QString Snapshot(const QString& folder)
{
    QStringList lines;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info
        {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
            lines << path + " vanished";
            continue;
        }
        QString line = QStringLiteral("%1 %2 %3 %4.%5")
                           .arg(path)
                           .arg(info.st_mode, 0, 8)
                           .arg(qint64(info.st_size))
                           .arg(qint64(info.st_mtim.tv_sec))
                           .arg(qint64(info.st_mtim.tv_nsec), 9, 10, QChar('0'));
        if (S_ISREG(info.st_mode)) {
            QFile file(path);
            line += ' ' + (file.open(QIODevice::ReadOnly)
                               ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
                               : QByteArray("unreadable"));
        }
        lines << line;
    }
    lines.sort();
    return lines.join('\n');
}

QByteArray ReadBytes(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

/// Bytes in the INI notation QSettings reads back as a QByteArray, every byte as \xHH.
QByteArray IniBytes(const QByteArray& bytes)
{
    QByteArray text = "@ByteArray(";
    for (char c : bytes)
        text += "\\x" + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
    return text + ")";
}

// The save that killedSaveLeavesOldOrNewSettings runs in a process of its own.
constexpr const char* SaveChildOption = "--save-for-kill";
constexpr const char* SaveChildHost = "new host";
constexpr const char* SaveChildPassword = "new secret";

bool RunningAsRoot()
{
    return ::geteuid() == 0;
}

/// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), 0 when unknown.
qint64 StatusKiB(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

} // namespace

class TestSettingsFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void settingsPathThatCannotBeRead_data();
    void settingsPathThatCannotBeRead();
    void damagedSettingsFile_data();
    void damagedSettingsFile();
    void valueOfTheWrongType_data();
    void valueOfTheWrongType();
    void oversizedSettingsFile();
    void faultyKeyFile_data();
    void faultyKeyFile();
    void loadsAfterASaveLeaveTheFileAlone();
    void killedSaveLeavesOldOrNewSettings();

private:
    QString Folder() const { return FHome.path() + "/Dalvor"; }
    QString SettingsFile() const { return Folder() + "/Sorvane.conf"; }
    QString KeyFile() const { return Folder() + "/Sorvane.key"; }
    /// Writes a file as another program would, with a modification time of its own: QSettings keeps
    /// files cached and rereads one only when its size or time has changed.
    void WriteFile(const QString& fileName, const QByteArray& bytes, int mode = 0600);
    /// Puts a thing of the given kind at path: "unreadable" (a file of mode 000), "folder", "pipe".
    void Plant(const QString& path, const QString& kind);
    /// The settings file with a password protected under a new key, and the other values in clear.
    QByteArray WriteProtectedSettings(const std::string& password);

    QTemporaryDir FHome;
    int FStamp = 0;
};

void TestSettingsFaults::initTestCase()
{
    QVERIFY(FHome.isValid());
    // QSettings fixes its folders at first use, so this must come before any store exists.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(FHome.path()));
    QCOMPARE(QtSettingsStore().FileName(), SettingsFile());
}

void TestSettingsFaults::init()
{
    QFile::remove(Folder()); // a file planted in the folder's place
    QVERIFY(QDir(Folder()).removeRecursively());
    QVERIFY(QDir().mkpath(Folder()));
    QCOMPARE(::chmod(QFile::encodeName(Folder()).constData(), 0700), 0);
}

void TestSettingsFaults::WriteFile(const QString& fileName, const QByteArray& bytes, int mode)
{
    QVERIFY(WriteStampedFile(fileName, bytes, mode, ++FStamp));
}

void TestSettingsFaults::Plant(const QString& path, const QString& kind)
{
    const QByteArray name = QFile::encodeName(path);
    QFile::remove(path);
    if (kind == "unreadable") {
        WriteFile(path, "[General]\nHost=srv\n", 0);
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == "pipe") {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0); // opening it for reading would wait for a writer
    } else {
        QFAIL(qPrintable("unknown kind " + kind));
    }
}

QByteArray TestSettingsFaults::WriteProtectedSettings(const std::string& password)
{
    QFile::remove(KeyFile());
    QByteArray protectedForm;
    if (PasswordProtector(KeyFile()).Protect(password, protectedForm) != "")
        return {};
    const QByteArray ini =
        "[General]\nHost=srv\nPort=4664\nInterface=eth0\nPassword=" + IniBytes(protectedForm) +
        "\nNewItf=1\n";
    WriteFile(SettingsFile(), ini);
    return ini;
}

void TestSettingsFaults::settingsPathThatCannotBeRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("folderIsAFile");
    QTest::newRow("file of mode 000") << "unreadable" << false;
    QTest::newRow("folder in place of the file") << "folder" << false;
    QTest::newRow("named pipe in place of the file") << "pipe" << false;
    QTest::newRow("file in place of the folder") << "" << true;
}

void TestSettingsFaults::settingsPathThatCannotBeRead()
{
    DescribeFault("The settings file has mode 000, or a folder or a named pipe is in its place, or a file is "
                  "in place of its folder.",
                  "Loading gives no values and no message, at once (a pipe is never opened); saving fails "
                  "naming the file; nothing on disk changes.");
    QFETCH(QString, kind);
    QFETCH(bool, folderIsAFile);
    if (kind == "unreadable" && RunningAsRoot())
        QSKIP("root reads a file whatever its mode; the other rows cover a path that cannot be read");

    if (folderIsAFile) {
        QVERIFY(QDir(Folder()).removeRecursively());
        WriteFile(Folder(), "not a folder\n");
    } else {
        Plant(SettingsFile(), kind);
    }
    const QString before = Snapshot(FHome.path());

    // Such a store has no values and says nothing: the load ends at once, without waiting or writing.
    QtSettingsStore store;
    const SettingsLoad load = store.Load();
    QCOMPARE(Describe(load.Values), "");
    QCOMPARE(QString::fromStdString(load.Error), "");
    QCOMPARE(Snapshot(FHome.path()), before);

    // A save fails, names the file and leaves everything as it was (no password, so no key either).
    SettingsRecord record = FullRecord("other", "pw");
    record.Password.reset();
    const QString error = QString::fromStdString(store.Save(record));
    QVERIFY2(error.contains(SettingsFile()), qPrintable(error));
    QCOMPARE(Snapshot(FHome.path()), before);
}

void TestSettingsFaults::damagedSettingsFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("values"); // "*": whatever the parser makes of it, as long as it is stable
    QTest::addColumn<QString>("error");

    std::mt19937 random(20261215);
    QByteArray noise(4096, '\0');
    for (char& c : noise)
        c = static_cast<char>(random() & 0xFF);
    QByteArray junk; // binary without any '=' or '[', so no line can hold a value
    for (int i = 0; i < 2048; ++i) {
        const char c = static_cast<char>(i * 37 % 256);
        junk += (c == '=' || c == '[') ? '\0' : c;
    }
    const QString cutOff = "Cannot decrypt the stored 'Password': the stored value is cut off; enter the "
                           "password again in the configuration";

    QTest::newRow("random bytes") << noise << "*"
                                  << "*";
    QTest::newRow("binary junk with NUL bytes") << junk << ""
                                                << "";
    QTest::newRow("junk line among values")
        << QByteArray("[General]\nHost=srv\n\x01\x02junk\xff\nPort=4664\n") << "Host=srv;Port=4664"
        << "";
    QTest::newRow("values after binary junk") << junk + "\n[General]\nHost=srv\nInterface=eth0\n"
                                              << "Host=srv;Interface=eth0"
                                              << "";
    QTest::newRow("section header cut off") << QByteArray("[Gener") << ""
                                            << "";
    QTest::newRow("cut off inside a number")
        << QByteArray("[General]\nHost=srv\nPort=46") << "Host=srv;Port=46"
        << "";
    QTest::newRow("cut off inside a quoted string")
        << QByteArray("[General]\nPort=4664\nHost=\"sr") << "Host=sr;Port=4664"
        << "";
    QTest::newRow("cut off inside the protected password")
        << QByteArray("[General]\nHost=srv\nInterface=eth0\nPassword=@ByteArray(\\x01\\xa3\\x7f")
        << "Host=srv;Interface=eth0" << cutOff;
    QTest::newRow("carriage returns only")
        << QByteArray("[General]\rHost=srv\rPort=4664\r") << "Host=srv;Port=4664"
        << "";
    static const char nul[] = "[General]\nHost=s\0rv\nLogData=1\n";
    QTest::newRow("NUL bytes inside a value") << QByteArray(nul, sizeof nul - 1) << "Host=s;LogData=1"
                                              << "";
}

void TestSettingsFaults::damagedSettingsFile()
{
    DescribeFault(
        "The settings file holds random bytes, binary junk, a junk line among values, lines cut off (section "
        "header, number, quoted string, protected password), only carriage returns, a NUL inside a value.",
        "Loading reads what can be read, the same whether or not the file was cached, and never writes; a "
        "protected password cut off is reported as such; the next save writes a clean file.");
    QFETCH(QByteArray, contents);
    QFETCH(QString, values);
    QFETCH(QString, error);

    // One store existed before the damage (QSettings may hold the old contents cached), one comes
    // after: both read the damaged file the same way.
    WriteFile(SettingsFile(), "[General]\nHost=before\n");
    QtSettingsStore earlier;
    QCOMPARE(Describe(earlier.Load().Values), "Host=before");
    WriteFile(SettingsFile(), contents);
    const QString before = Snapshot(FHome.path());

    const SettingsLoad first = earlier.Load();
    const SettingsLoad second = QtSettingsStore().Load();
    QCOMPARE(Describe(second.Values), Describe(first.Values));
    QCOMPARE(second.Error, first.Error);
    if (values != "*")
        QCOMPARE(Describe(first.Values), values);
    if (error != "*")
        QCOMPARE(QString::fromStdString(first.Error), error);
    else if (!first.Error.empty())
        QVERIFY2(first.Error.find('\'') != std::string::npos, first.Error.c_str()); // names the value
    QCOMPARE(Snapshot(FHome.path()), before);

    // Saving from the configuration heals the file: every value reads back, nothing is damaged.
    const SettingsRecord record = FullRecord("healed", "pw");
    QCOMPARE(QString::fromStdString(earlier.Save(record)), "");
    const SettingsLoad healed = QtSettingsStore().Load();
    QCOMPARE(QString::fromStdString(healed.Error), "");
    QCOMPARE(Describe(healed.Values), Describe(record));
    const QString check = FHome.path() + "/check-" + QString::number(++FStamp) + ".conf";
    QVERIFY(QFile::copy(SettingsFile(), check)); // a name QSettings has never seen, so it parses afresh
    QCOMPARE(QSettings(check, QSettings::NativeFormat).status(), QSettings::NoError);
    QVERIFY(QFile::remove(check));
}

void TestSettingsFaults::valueOfTheWrongType_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("values");
    QTest::addColumn<QString>("error");

    // Texts read as a list, bytes, an invalid value or another type; numbers also as text of any kind.
    // A password and a verbatim text take a list as written; a password also bytes (its protected form:
    // a damaged one fails to decrypt, tested elsewhere).
    const QList<QPair<const char*, const char*>> wrongForText = {{"list", "a,b"},
                                                                 {"bytes", "@ByteArray(x)"},
                                                                 {"invalid", "@Invalid()"},
                                                                 {"rectangle", "@Rect(1 2 3 4)"}};
    const QList<QPair<const char*, const char*>> wrongForNumber = {{"word", "yes"},
                                                                   {"fraction", "1.5"},
                                                                   {"empty", ""},
                                                                   {"beyond 32 bits", "99999999999"},
                                                                   {"list", "1,0"},
                                                                   {"bytes", "@ByteArray(1)"},
                                                                   {"invalid", "@Invalid()"}};
    // A good value of each row as a person would type it, and how the load describes it.
    auto good = [](const SettingField& field) -> QByteArray {
        switch (field.Kind) {
        case SettingKind::Text:
            return "srv";
        case SettingKind::Verbatim:
            return "as typed";
        case SettingKind::Int:
            return QByteArray::number(field.Range.Min <= field.Range.Max ? field.Range.Max : 4665);
        case SettingKind::Flag:
            return "1";
        case SettingKind::Password:
            return "pw";
        case SettingKind::Source:
            return "node_exporter";
        }
        return {};
    };

    for (const SettingField& bad : SettingFields) {
        const bool number = bad.Kind == SettingKind::Int || bad.Kind == SettingKind::Flag;
        for (const auto& [kind, wrong] : number ? wrongForNumber : wrongForText) {
            const QByteArray kindName(kind);
            if ((bad.Kind == SettingKind::Password || bad.Kind == SettingKind::Verbatim) &&
                kindName == "list")
                continue; // read as written: tested with the store
            if (bad.Kind == SettingKind::Password && kindName == "bytes")
                continue;
            QByteArray contents = "[General]\n";
            QStringList before;
            bool reached = false;
            for (const SettingField& field : SettingFields) {
                const bool isBad = &field == &bad;
                reached = reached || isBad;
                contents += QByteArray(field.Key) + "=" + (isBad ? QByteArray(wrong) : good(field)) + "\n";
                if (!reached)
                    before << QString("%1=%2").arg(field.Key, QString::fromLatin1(good(field)));
            }
            QTest::addRow("%s as %s", bad.Key, kind)
                << contents << before.join(';') << QString("Invalid data type for '%1'").arg(bad.Key);
        }
    }
}

void TestSettingsFaults::valueOfTheWrongType()
{
    DescribeFault(
        "Each stored value, written by hand among good ones, with a wrong type (list, bytes, invalid, "
        "rectangle; for numbers also a word, a fraction, an empty text, a number beyond 32 bits).",
        "Loading stops at that value with an error naming it; the values before it are kept; "
        "nothing is written.");
    QFETCH(QByteArray, contents);
    QFETCH(QString, values);
    QFETCH(QString, error);
    WriteFile(SettingsFile(), contents);
    const QString before = Snapshot(FHome.path());

    // The load stops at the wrong value; those before it are kept, those after it are not read.
    const SettingsLoad load = QtSettingsStore().Load();
    QCOMPARE(Describe(load.Values), values);
    QCOMPARE(QString::fromStdString(load.Error), error);
    QCOMPARE(Snapshot(FHome.path()), before);
}

void TestSettingsFaults::oversizedSettingsFile()
{
    DescribeFault("A settings file of 200 MB, its values at the start and zeros after them.",
                  "Loading refuses the file without reading it all and without growing by 64 MiB, and leaves "
                  "it as it was; the next save writes a new file with what it saves.");
    // 200 MB, nearly all of it a hole: values at the start, zeros after them.
    WriteFile(SettingsFile(), "[General]\nHost=srv\nPort=4664\n");
    QVERIFY(QFile::resize(SettingsFile(), qint64{200} << 20));
    const QFileInfo before(SettingsFile());

    // Resetting the peak makes VmHWM the peak of the load alone (it needs no right but our own).
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    const bool peakReset = clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
    clearRefs.close();
    const qint64 residentBefore = StatusKiB("VmRSS:");
    QtSettingsStore store;
    const SettingsLoad load = store.Load();
    const qint64 peak = StatusKiB("VmHWM:");
    qInfo("a settings file of 200 MB: the load's peak resident memory %lld KiB (%lld KiB before it)%s", peak,
          residentBefore, peakReset ? "" : ", peak not reset: figure is the process's peak");

    QCOMPARE(Describe(load.Values), "");
    QCOMPARE(QString::fromStdString(load.Error),
             "Cannot read the settings file " + SettingsFile() +
                 ": it is larger than 1 MiB; saving the configuration replaces it");
    const QFileInfo after(SettingsFile());
    QCOMPARE(after.size(), before.size());
    QCOMPARE(after.lastModified(), before.lastModified());
#if !defined(__SANITIZE_ADDRESS__)
    if (peakReset)
        QVERIFY2(peak - residentBefore < 64 * 1024, qPrintable(QString::number(peak - residentBefore)));
#endif

    // Saving the configuration writes a new file with what it saves, and nothing of the old one.
    const SettingsRecord record = FullRecord("healed", "pw");
    QCOMPARE(QString::fromStdString(store.Save(record)), "");
    QVERIFY(QFileInfo(SettingsFile()).size() < 1024);
    const SettingsLoad healed = QtSettingsStore().Load();
    QCOMPARE(QString::fromStdString(healed.Error), "");
    QCOMPARE(Describe(healed.Values), Describe(record));
}

void TestSettingsFaults::faultyKeyFile_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("saveHeals");
    QTest::newRow("missing") << "missing"
                             << "is missing" << true;
    QTest::newRow("empty") << "empty"
                           << "holds no key of 32 bytes" << true;
    QTest::newRow("one MiB") << "huge"
                             << "holds no key of 32 bytes" << true;
    QTest::newRow("mode 000") << "unreadable"
                              << "cannot be read" << true;
    QTest::newRow("folder") << "folder"
                            << "is not a regular file" << false;
    QTest::newRow("named pipe") << "pipe"
                                << "is not a regular file" << true;
}

void TestSettingsFaults::faultyKeyFile()
{
    DescribeFault(
        "The password key file is missing, empty, 1 MiB long, of mode 000, a folder or a named pipe.",
        "Loading names the password and the key file's fault and leaves the key file alone; entering the "
        "password again writes a new key (a folder in its place fails that save).");
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    QFETCH(bool, saveHeals);
    if (damage == "unreadable" && RunningAsRoot())
        QSKIP(
            "root reads a file whatever its mode; the folder and pipe rows cover a key that cannot be read");

    const QByteArray ini = WriteProtectedSettings("secret");
    QVERIFY(!ini.isEmpty());
    if (damage == "missing")
        QVERIFY(QFile::remove(KeyFile()));
    else if (damage == "empty")
        WriteFile(KeyFile(), QByteArray());
    else if (damage == "huge")
        WriteFile(KeyFile(), QByteArray(1 << 20, 'k'));
    else
        Plant(KeyFile(), damage);
    const QString before = Snapshot(FHome.path());

    // The values before the password load; the error names the password and the key file's fault,
    // and the key file is left as it is (the stored password may still be recovered with it).
    QtSettingsStore store;
    const SettingsLoad load = store.Load();
    QCOMPARE(Describe(load.Values), "Host=srv;Port=4664;Interface=eth0");
    const QString error = QString::fromStdString(load.Error);
    QVERIFY2(error.startsWith("Cannot decrypt the stored 'Password': the key file " + KeyFile()) &&
                 error.contains(reason) && error.contains("enter the password again"),
             qPrintable(error));
    QCOMPARE(Snapshot(FHome.path()), before);

    // Entering the password again replaces a key file that holds no key.
    const QString saveError = QString::fromStdString(store.Save(FullRecord("srv", "again")));
    if (saveHeals) {
        QCOMPARE(saveError, "");
        QCOMPARE(QFileInfo(KeyFile()).size(), 32);
        const SettingsLoad healed = QtSettingsStore().Load();
        QCOMPARE(QString::fromStdString(healed.Error), "");
        QCOMPARE(Describe(healed.Values), Describe(FullRecord("srv", "again")));
    } else {
        QVERIFY2(saveError.contains(KeyFile()), qPrintable(saveError));
        QCOMPARE(ReadBytes(SettingsFile()), ini);
    }
}

void TestSettingsFaults::loadsAfterASaveLeaveTheFileAlone()
{
    DescribeFault("Repeated loads after a save in the same process, and loads that end in an error.",
                  "Bytes, modification times and modes of every file stay as they were.");
    // The program loads at every reset (every 10 s while disconnected), with the QSettings cache of
    // its own saves in memory: none of these loads may write anything back.
    QtSettingsStore store;
    const SettingsRecord record = FullRecord("srv", "pw");
    QCOMPARE(QString::fromStdString(store.Save(record)), "");
    const QString before = Snapshot(FHome.path());
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(Describe(store.Load().Values), Describe(record));
        QCOMPARE(Describe(QtSettingsStore().Load().Values), Describe(record));
    }
    QCOMPARE(Snapshot(FHome.path()), before);

    // The same for a file whose load ends in an error.
    WriteFile(SettingsFile(), "[General]\nHost=srv\nPort=@ByteArray(1)\n");
    const QString damaged = Snapshot(FHome.path());
    for (int i = 0; i < 5; ++i)
        QCOMPARE(QString::fromStdString(store.Load().Error), "Invalid data type for 'Port'");
    QCOMPARE(Snapshot(FHome.path()), damaged);
}

void TestSettingsFaults::killedSaveLeavesOldOrNewSettings()
{
    DescribeFault("A save in a second process killed with SIGKILL, 60 times: after a random delay, as soon "
                  "as a new file appears in the folder, as soon as the settings file changes.",
                  "The settings load entirely old or entirely new every time; files left by killed saves do "
                  "not disturb the next save.");
    // A save runs in a second process that is killed (SIGKILL, so nothing of it can tidy up) at
    // one of three kinds of moment: after a random delay between the start of the save and its
    // usual end; as soon as a new file appears in the folder (the save has begun writing); as soon
    // as the settings file itself changes in any way (the moment a save that wrote the file in
    // place would be caught half-way). Whatever the moment, the settings that load afterwards are
    // entirely the old ones or entirely the new ones. A large section of other values makes each
    // save long enough for a random kill to land inside it.
    QByteArray others = "\n[Window]\n";
    for (int i = 0; i < 20000; ++i)
        others += "Value" + QByteArray::number(i) + "=" + QByteArray(40, char('a' + i % 26)) + "\n";
    const QByteArray oldIni = WriteProtectedSettings("old secret");
    QVERIFY(!oldIni.isEmpty());
    const QString oldValues = "Host=srv;Port=4664;Interface=eth0;Password=old secret;NewItf=1";
    const QString newValues = Describe(FullRecord(SaveChildHost, SaveChildPassword));

    // Starts this program again as a second instance that saves newRecord (see main); returns its
    // pid once the save is about to start.
    auto startSave = []() -> pid_t {
        int ready[2];
        if (::pipe(ready) != 0)
            return -1;
        const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
        const QByteArray fd = QByteArray::number(ready[1]);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::execl(program.constData(), program.constData(), SaveChildOption, fd.constData(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        char go = 0;
        const bool started = pid > 0 && ::read(ready[0], &go, 1) == 1;
        ::close(ready[0]);
        return started ? pid : -1;
    };

    // One save left to finish tells how long a save takes here.
    WriteFile(SettingsFile(), oldIni + others);
    pid_t pid = startSave();
    QVERIFY(pid > 0);
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    const qint64 saveMicroseconds = std::max<qint64>(clock.nsecsElapsed() / 1000, 1);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QCOMPARE(Describe(QtSettingsStore().Load().Values), newValues);

    // The folder's entries, and the settings file's identity, size and time, as the watch sees them.
    auto entries = [this] {
        return QDir(Folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    };
    auto fileState = [this] {
        struct stat info
        {};
        ::stat(QFile::encodeName(SettingsFile()).constData(), &info);
        return std::tuple(info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    };

    enum Moment
    {
        RandomDelay,
        NewFileAppears,
        SettingsFileChanges,
        MomentCount
    };
    const char* momentNames[MomentCount] = {"random delay", "new file", "settings file changed"};
    int oldSeen[MomentCount] = {};
    int newSeen[MomentCount] = {};
    std::mt19937 random(7);
    std::uniform_int_distribution<qint64> delay(0, saveMicroseconds * 5 / 4); // some kills come too late
    for (int trial = 0; trial < 60; ++trial) {
        const Moment moment = Moment(trial % MomentCount);
        WriteFile(SettingsFile(), oldIni + others);
        const QStringList entriesBefore = entries();
        const auto stateBefore = fileState();
        pid = startSave();
        QVERIFY(pid > 0);
        if (moment == RandomDelay) {
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        } else {
            // Watches without pause until the moment comes or the save has ended by itself.
            while (::waitpid(pid, &status, WNOHANG) == 0) {
                if (moment == NewFileAppears ? entries() != entriesBefore : fileState() != stateBefore)
                    break;
            }
        }
        ::kill(pid, SIGKILL); // a child that has ended is a zombie until waited for, so the pid is still ours
        ::waitpid(pid, &status, 0);

        const SettingsLoad load = QtSettingsStore().Load();
        QCOMPARE(QString::fromStdString(load.Error), "");
        const QString values = Describe(load.Values);
        QVERIFY2(values == oldValues || values == newValues,
                 qPrintable(QString("killed at %1: %2").arg(momentNames[moment], values)));
        (values == oldValues ? oldSeen : newSeen)[moment] += 1;
        QCOMPARE(QtSettingsStore().Load().Values.Password, load.Values.Password);
    }
    const QStringList leftovers =
        QDir(Folder()).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression("^Sorvane\\.conf\\."));
    qInfo("save of %lld us killed 60 times: after a random delay old %d / new %d, when a new file appeared "
          "old %d / new %d, when the settings file changed old %d / new %d; %lld temporary files left",
          saveMicroseconds, oldSeen[RandomDelay], newSeen[RandomDelay], oldSeen[NewFileAppears],
          newSeen[NewFileAppears], oldSeen[SettingsFileChanges], newSeen[SettingsFileChanges],
          qint64(leftovers.size()));

    // Files left by killed saves do not disturb the next save or load.
    QCOMPARE(QString::fromStdString(QtSettingsStore().Save(FullRecord("final", "pw"))), "");
    QCOMPARE(Describe(QtSettingsStore().Load().Values), Describe(FullRecord("final", "pw")));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], SaveChildOption) == 0) {
        // The second instance of killedSaveLeavesOldOrNewSettings: a fresh process, as a restarted
        // program would be, that says when its save starts.
        QtSettingsStore store;
        const char go = 1;
        if (::write(std::atoi(argv[2]), &go, 1) != 1)
            return 2;
        return store.Save(FullRecord(SaveChildHost, SaveChildPassword)).empty() ? 0 : 1;
    }
    TestSettingsFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "TestSettingsFaults.moc"
