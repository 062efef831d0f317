// SPDX-License-Identifier: GPL-3.0-or-later
#include "PasswordProtector.h"
#include "Printing.h"
#include "QtSettingsStore.h"
#include "SettingsFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <sys/stat.h>

#include <string>

namespace {

/// Bytes in the INI notation QSettings reads back as a QByteArray, every byte as \xHH.
QByteArray IniBytes(const QByteArray& bytes)
{
    // For example, the bytes 1 and 255 become @ByteArray(\x01\xff). The cast to unsigned keeps 255
    // from being formatted as -1, and the padding gives small values their second digit. As every
    // byte is escaped, a quote or bracket in the data cannot end the value early.
    QByteArray text = "@ByteArray(";
    for (char c : bytes)
        text += "\\x" + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
    return text + ")";
}

/// The stored Password is protected bytes (QSettings quotes the value when the bytes need it).
bool HoldsProtectedPassword(const QByteArray& ini)
{
    // The multiline option lets ^ match at the start of each line; without it only a file that
    // begins with Password would match.
    static const QRegularExpression line(QStringLiteral("^Password=\"?@ByteArray\\("),
                                         QRegularExpression::MultilineOption);
    // Latin-1 maps every byte to one character, so the text can be searched whatever bytes it
    // holds.
    return line.match(QString::fromLatin1(ini)).hasMatch();
}

QByteArray ReadBytes(const QString& fileName)
{
    QFile file(fileName);
    // The marker tells a file that cannot be opened from an empty one. It also lets
    // passwordThatCannotBeDecrypted() compare a key file that is missing before and after a load:
    // the marker equals itself, while a newly created key would differ.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

/// The permission bits of a file, e.g. 0600.
int Mode(const QString& fileName)
{
    struct stat info
    {};
    // The mask removes the file type: a regular file reports 0100600 and gives 0600. A failed stat
    // gives -1, which no real mode can equal.
    return ::stat(QFile::encodeName(fileName).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

QDateTime ModificationTime(const QString& fileName)
{
    // A new QFileInfo for each call, because an existing one may answer from its cache.
    return QFileInfo(fileName).fileTime(QFileDevice::FileModificationTime);
}

} // namespace

// QTest calls initTestCase() once and init() before every test and every data row, so each starts
// without a settings folder, inside a temporary home that lasts for the whole run. Most tests
// write a file, load or save through a store and then compare the bytes, modes and times on disk
// as well as the values.
class TestQtSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void firstLoadCreatesAPrivateFileWithTheNewUnits();
    void loadReadsStoredValues_data();
    void loadReadsStoredValues();
    void saveAndLoadRoundTrip();
    void saveKeepsValuesItDoesNotWrite();
    void plainPasswordIsProtectedAtTheNextSave_data();
    void plainPasswordIsProtectedAtTheNextSave();
    void passwordThatCannotBeDecrypted_data();
    void passwordThatCannotBeDecrypted();
    void failedSaveChangesNothing_data();
    void failedSaveChangesNothing();
    void filesStayPrivate();

private:
    // These paths are the test's own expectation of where the store keeps its files;
    // initTestCase() compares them with what the store reports.
    QString Folder() const { return FHome.path() + "/Dalvor"; }
    QString SettingsFile() const { return Folder() + "/Sorvane.conf"; }
    QString KeyFile() const { return Folder() + "/Sorvane.key"; }
    /// Writes a file as another program would, with a modification time of its own: QSettings keeps
    /// files cached and rereads one only when its size or time has changed.
    void WriteFile(const QString& fileName, const QByteArray& bytes, int mode = 0600);

    QTemporaryDir FHome;
    // Raised before each write and not reset by init(), so two files written in one run never
    // share a stamp, even under the same name in different tests.
    int FStamp = 0;
};

void TestQtSettingsStore::initTestCase()
{
    QVERIFY(FHome.isValid());
    // QSettings fixes its folders at first use, so this must come before any store exists.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(FHome.path()));
    // A failure here makes QTest skip all the tests, so none of them goes on to work in a folder
    // outside FHome.
    QtSettingsStore store;
    QCOMPARE(store.FileName(), SettingsFile());
    QCOMPARE(store.KeyFileName(), KeyFile());
}

void TestQtSettingsStore::init()
{
    // A folder that does not exist counts as removed, so this also holds before the very first
    // test.
    QVERIFY(QDir(Folder()).removeRecursively());
}

void TestQtSettingsStore::WriteFile(const QString& fileName, const QByteArray& bytes, int mode)
{
    // init() has removed the folder, so it has to be made again before a file can be put in it.
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    // On failure QVERIFY returns from this helper only: the test is marked as failed, but the
    // calling function runs on.
    QVERIFY(WriteStampedFile(fileName, bytes, mode, ++FStamp));
}

void TestQtSettingsStore::firstLoadCreatesAPrivateFileWithTheNewUnits()
{
    QVERIFY(!QFileInfo::exists(Folder()));
    QtSettingsStore store;
    const SettingsLoad load = store.Load();
    // A new installation writes rates and amounts in decimal bytes; nothing else is stored.
    QCOMPARE(Describe(load.Values), "Units=bytes, decimal");
    QCOMPARE(load.Error, "");
    QVERIFY(QFileInfo(SettingsFile()).isFile());
    QFile file(SettingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // QSettings quotes the value because of its comma; unquoted, the comma would separate the
    // items of a list.
    QCOMPARE(file.readAll(), QByteArray("[General]\nUnits=\"bytes, decimal\"\n"));
    // Access is for the owner alone from the start, although no password has been stored yet.
    QCOMPARE(Mode(SettingsFile()), 0600);
    QCOMPARE(Mode(Folder()), 0700);
    QVERIFY(!QFileInfo::exists(KeyFile())); // the key comes with the first saved password
}

void TestQtSettingsStore::loadReadsStoredValues_data()
{
    // Each row holds the bytes of the file, the expected values as Describe() prints them, and the
    // expected error. Loading stops at the first bad value: those listed before it are kept, those
    // after it are missing. Port=abc between Host and Interface therefore leaves only Host=srv.
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("values");
    QTest::addColumn<QString>("error");

    // An existing but empty file gives no values at all, whereas a missing file is created with
    // Units in it, as the test above shows.
    QTest::newRow("empty file") << QByteArray() << ""
                                << "";
    QTest::newRow("only Host") << QByteArray("[General]\nHost=10.0.0.2\n") << "Host=10.0.0.2"
                               << "";
    QTest::newRow("every value")
        << QByteArray("[General]\nHost=srv\nPort=4665\nInterface=eth0\nPassword=pw\n"
                      "NewItf=1\nNewColor=0\nLogData=1\nShowTrafficInTitle=0\n")
        << "Host=srv;Port=4665;Interface=eth0;Password=pw;NewItf=1;NewColor=0;LogData=1;"
           "ShowTrafficInTitle=0"
        << "";
    // Flags are read as whole numbers with an optional sign, so -1, 2 and +7 all become 1. The
    // word "true" in a later row is a type error.
    QTest::newRow("any non-zero flag is true")
        << QByteArray("[General]\nNewItf=-1\nLogData=2\nShowTrafficInTitle=+7\n")
        << "NewItf=1;LogData=1;ShowTrafficInTitle=1"
        << "";
    QTest::newRow("port bounds") << QByteArray("[General]\nPort=65535\n") << "Port=65535"
                                 << "";
    QTest::newRow("port 1") << QByteArray("[General]\nPort=+1\n") << "Port=1"
                            << "";
    // The file holds a backslash and a 0, which QSettings turns into a null character; the value
    // is cut there.
    QTest::newRow("string ends at a zero") << QByteArray("[General]\nHost=\"srv\\0junk\"\n") << "Host=srv"
                                           << "";
    // Present but empty is not the same as absent: both names are listed, with nothing after the
    // equals sign.
    QTest::newRow("empty strings") << QByteArray("[General]\nHost=\nInterface=\"\"\n") << "Host=;Interface="
                                   << "";

    const QString portType = "Invalid data type for 'Port'";
    QTest::newRow("port not a number")
        << QByteArray("[General]\nHost=srv\nPort=abc\nInterface=eth0\n") << "Host=srv" << portType;
    // A whole number written with a fraction is refused as well; the text has to be an integer.
    QTest::newRow("port with fraction")
        << QByteArray("[General]\nHost=srv\nPort=4664.0\n") << "Host=srv" << portType;
    // This is 4294967296 + 4664. Cut down to 32 bits it would pass as port 4664, so the range has
    // to be checked before any narrowing.
    QTest::newRow("port beyond 32 bits") << QByteArray("[General]\nPort=4294971960\n") << "" << portType;
    QTest::newRow("port as bytes") << QByteArray("[General]\nHost=srv\nPort=@ByteArray(4664)\n") << "Host=srv"
                                   << portType;
    // The type is right and only the range is wrong, so the message differs from the one for a
    // type error and quotes the number.
    QTest::newRow("port 0") << QByteArray("[General]\nHost=srv\nPort=0\nInterface=eth0\n") << "Host=srv"
                            << "Invalid value for 'Port': 0 is not a port number from 1 to 65535";
    QTest::newRow("port 70000") << QByteArray("[General]\nHost=srv\nPort=70000\n") << "Host=srv"
                                << "Invalid value for 'Port': 70000 is not a port number from 1 to 65535";
    // Text marked as bytes is refused for Host, although the same notation is how a protected
    // Password is stored.
    QTest::newRow("host as bytes") << QByteArray("[General]\nHost=@ByteArray(srv)\nPort=4664\n") << ""
                                   << "Invalid data type for 'Host'";
    // The unquoted comma makes QSettings return a list, which is not accepted for Host.
    QTest::newRow("host as list") << QByteArray("[General]\nHost=a,b\nPort=4664\n") << ""
                                  << "Invalid data type for 'Host'";
    QTest::newRow("flag as text") << QByteArray(
                                         "[General]\nHost=srv\nInterface=eth0\nPassword=pw\nNewItf=true\n"
                                         "NewColor=1\n")
                                  << "Host=srv;Interface=eth0;Password=pw"
                                  << "Invalid data type for 'NewItf'";
    QTest::newRow("node_exporter source")
        << QByteArray("[General]\nHost=h\nSource=node_exporter\nUser=prom\nHttps=1\n")
        << "Host=h;Source=node_exporter;User=prom;Https=1"
        << "";
    QTest::newRow("traffic server source") << QByteArray("[General]\nSource=sorvaned\n") << "Source=sorvaned"
                                           << "";
    QTest::newRow("TLS with a pinned certificate")
        << QByteArray("[General]\nHost=h\nTls=1\nTlsFingerprint=\"AB:CD:EF\"\n")
        << "Host=h;Tls=1;TlsFingerprint=AB:CD:EF"
        << "";
    // TLS without a fingerprint is a valid state to load, so the empty value causes no error.
    QTest::newRow("TLS not pinned yet")
        << QByteArray("[General]\nTls=1\nTlsFingerprint=\n") << "Tls=1;TlsFingerprint="
        << "";
    QTest::newRow("TLS flag as text")
        << QByteArray("[General]\nHost=h\nTls=yes\nTlsFingerprint=AB\n") << "Host=h"
        << "Invalid data type for 'Tls'";
    // The error ends the load, so User, which follows Source, is not among the values.
    QTest::newRow("unknown source") << QByteArray("[General]\nHost=h\nSource=snmp\nUser=prom\n") << "Host=h"
                                    << "Invalid value for 'Source': \"snmp\" is none of \"sorvaned\", "
                                       "\"node_exporter\" or \"prometheus\"";
    // In the file the inner quotes of LabelFilter carry a backslash each, which QSettings removes;
    // the loaded value has plain quotes. A BearerToken in clear is loaded as it stands.
    QTest::newRow("Prometheus rows as typed")
        << QByteArray(
               "[General]\nSource=prometheus\nHttps=1\nPathPrefix=/prometheus\nInstance=\"web-1:9100\"\n"
               "Job=node\nLabelFilter=\"job=\\\"routers\\\"\"\nBearerToken=t0ken\n")
        << "Source=prometheus;Https=1;PathPrefix=/prometheus;Instance=web-1:9100;Job=node;"
           "LabelFilter=job=\"routers\";BearerToken=t0ken"
        << "";
    // Units contains an unquoted comma, as in the Host=a,b row, but here the text has to come back
    // whole. The allowance of 500000000000 does not fit in 32 bits, so it needs a wider type than
    // the port.
    QTest::newRow("usage rows as typed")
        << QByteArray("[General]\nUsageRecord=0\nBillingDay=28\nUnits=bytes, binary\nAllowance=500000000000\n"
                      "AllowanceDirection=received\n")
        << "UsageRecord=0;BillingDay=28;Units=bytes, "
           "binary;Allowance=500000000000;AllowanceDirection=received"
        << "";
    // Unlike Source, the direction is not checked against a list of known words while loading; it
    // is passed on as written, comma included.
    QTest::newRow("units quoted, an unknown direction kept")
        << QByteArray("[General]\nUnits=\"bits\"\nAllowanceDirection=uphill, downhill\n")
        << "Units=bits;AllowanceDirection=uphill, downhill"
        << "";
    // One above the range; the next row is one below it. Days 1 to 28 exist in every month.
    QTest::newRow("billing day 29")
        << QByteArray("[General]\nHost=h\nUsageRecord=1\nBillingDay=29\nUnits=bits\n")
        << "Host=h;UsageRecord=1"
        << "Invalid value for 'BillingDay': 29 is not a day of the month from 1 to 28";
    QTest::newRow("billing day 0")
        << QByteArray("[General]\nBillingDay=0\n") << ""
        << "Invalid value for 'BillingDay': 0 is not a day of the month from 1 to 28";
    // @Invalid() is how QSettings writes a value without a type. The key is present, so this is a
    // type error and not a missing value.
    QTest::newRow("last flag wrong") << QByteArray("[General]\nLogData=1\nShowTrafficInTitle=@Invalid()\n")
                                     << "LogData=1"
                                     << "Invalid data type for 'ShowTrafficInTitle'";
}

void TestQtSettingsStore::loadReadsStoredValues()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, values);
    QFETCH(QString, error);
    WriteFile(SettingsFile(), ini);
    // Taken before the load, so that a rewrite with the very same bytes is noticed too.
    const QDateTime written = ModificationTime(SettingsFile());

    QtSettingsStore store;
    const SettingsLoad load = store.Load();
    QCOMPARE(Describe(load.Values), values);
    QCOMPARE(QString::fromStdString(load.Error), error);

    // Reading leaves the file exactly as it was and creates no key.
    QCOMPARE(ReadBytes(SettingsFile()), ini);
    QCOMPARE(ModificationTime(SettingsFile()), written);
    QVERIFY(!QFileInfo::exists(KeyFile()));
}

void TestQtSettingsStore::saveAndLoadRoundTrip()
{
    SettingsRecord record;
    record.Host = "traffic.example";
    record.Port = 4665;
    record.Interface = "eth0,1"; // a comma would turn an unquoted value into a list
    // Equals sign, semicolon, quotes, backslash and a non-ASCII letter: characters that have a
    // meaning in an INI file or depend on its encoding.
    record.Password = "p=ss; \"wörd\" \\";
    record.NewItf = true;
    record.NewColor = false;
    record.LogData = true;
    record.ShowTrafficInTitle = false;
    record.Tls = true;
    record.TlsFingerprint =
        "DB:A3:84:22:A1:6C:FE:2D:81:A8:D6:E5:87:8A:15:54:C8:C8:AB:21:95:4E:DC:A2:96:3E:53:57:04:"
        "20:C5:AA";

    // Saving and loading use separate store objects here, so no value can survive merely in a
    // member of the first one.
    QCOMPARE(QtSettingsStore().Save(record), "");
    const QByteArray text = ReadBytes(SettingsFile());
    // Numbers and flags are stored as plain digits, with true as 1 and false as 0, the form in
    // which loadReadsStoredValues() expects them.
    for (const char* line :
         {"Port=4665", "NewItf=1", "NewColor=0", "LogData=1", "ShowTrafficInTitle=0", "Tls=1"})
        QVERIFY2(text.contains(line), line);
    // The password must be in the protected form, and no readable part of it may remain anywhere
    // in the file.
    QVERIFY(HoldsProtectedPassword(text));
    QVERIFY(!text.contains("wörd"));
    QCOMPARE(QFileInfo(KeyFile()).size(), 32);

    const SettingsLoad load = QtSettingsStore().Load();
    QCOMPARE(QString::fromStdString(load.Error), "");
    // Comparing the descriptions first gives a readable difference on failure; the comparison of
    // the records does not depend on what Describe() prints.
    QCOMPARE(Describe(load.Values), Describe(record));
    QVERIFY(load.Values == record);

    // A second save keeps the key and protects afresh (a new nonce each time).
    const QByteArray key = ReadBytes(KeyFile());
    QCOMPARE(QtSettingsStore().Save(record), "");
    QCOMPARE(ReadBytes(KeyFile()), key);
    QVERIFY(ReadBytes(SettingsFile()) != text);
    QVERIFY(QtSettingsStore().Load().Values == record);
}

void TestQtSettingsStore::saveKeepsValuesItDoesNotWrite()
{
    WriteFile(SettingsFile(), "[General]\nHost=srv\nPort=4664\nOther=kept\n\n[Window]\nGeometry=1\n");
    SettingsRecord record;
    // Only the fields set here are written. Host and Port are left unset and keep their stored
    // values, while LogData set to false counts as set and is written as 0.
    record.Interface = "eth1";
    record.LogData = false;
    QCOMPARE(QtSettingsStore().Save(record), "");

    const SettingsLoad load = QtSettingsStore().Load();
    QCOMPARE(QString::fromStdString(load.Error), "");
    QCOMPARE(Describe(load.Values), "Host=srv;Port=4664;Interface=eth1;LogData=0");
    const QByteArray text = ReadBytes(SettingsFile());
    QVERIFY(text.contains("Other=kept"));
    QVERIFY(text.contains("[Window]\nGeometry=1"));
    QVERIFY(!QFileInfo::exists(KeyFile())); // no password, no key
}

void TestQtSettingsStore::plainPasswordIsProtectedAtTheNextSave_data()
{
    QTest::addColumn<QByteArray>("line"); // as written by hand
    QTest::addColumn<QString>("password");
    QTest::newRow("words") << QByteArray("Password=clear secret") << "clear secret";
    // Unquoted commas make a list for QSettings; the password is still the text as written.
    QTest::newRow("comma") << QByteArray("Password=clear,secret") << "clear,secret";
    // The blanks around the commas and the empty item belong to the password, those after the name
    // and at the end of the line do not. Joining the list's items with commas would lose the inner
    // blanks, so the value has to come from the line itself.
    QTest::newRow("commas with blanks") << QByteArray("Password = a, b ,,c ") << "a, b ,,c";
    QTest::newRow("only a comma") << QByteArray("Password=,") << ",";
    // The quotes are INI notation and not part of the password.
    QTest::newRow("quoted comma") << QByteArray("Password=\"clear,secret\"") << "clear,secret";
}

void TestQtSettingsStore::plainPasswordIsProtectedAtTheNextSave()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, password);
    // A password line of another section does not count.
    WriteFile(SettingsFile(), "[General]\nHost=srv\n" + line + "\nLogData=1\n\n[Other]\nPassword=x,y\n");
    // The same description is expected before and after the save: protection changes what the file
    // holds, not what a load returns.
    const QString expected = "Host=srv;Password=" + password + ";LogData=1";
    QtSettingsStore store;
    const SettingsLoad load = store.Load();
    QCOMPARE(QString::fromStdString(load.Error), "");
    QCOMPARE(Describe(load.Values), expected);

    QCOMPARE(store.Save(load.Values), "");
    const QByteArray text = ReadBytes(SettingsFile());
    // The password line under [Other] is plain text and cannot match, so the match must be the
    // value just saved.
    QVERIFY(HoldsProtectedPassword(text));
    QVERIFY(!text.contains(line));
    QCOMPARE(Describe(QtSettingsStore().Load().Values), expected);
}

void TestQtSettingsStore::passwordThatCannotBeDecrypted_data()
{
    // The damage names a step that the test carries out, the reason a fragment of the message it
    // must lead to.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason");
    QTest::newRow("key file missing") << "remove key"
                                      << "is missing";
    QTest::newRow("key file too short") << "short key"
                                        << "holds no key of 32 bytes";
    QTest::newRow("key file too long") << "long key"
                                       << "holds no key of 32 bytes";
    QTest::newRow("another key") << "other key"
                                 << "another key";
    QTest::newRow("tampered ciphertext") << "flip last byte"
                                         << "damaged";
    QTest::newRow("unknown version") << "version 2"
                                     << "unknown format (version 2)";
    QTest::newRow("truncated value") << "truncate"
                                     << "too short";
}

void TestQtSettingsStore::passwordThatCannotBeDecrypted()
{
    QFETCH(QString, damage);
    QFETCH(QString, reason);

    QDir().mkpath(Folder());
    QByteArray protectedForm;
    // Protecting a password creates the key file when there is none, so every row starts with a
    // matching pair of key and protected bytes.
    QCOMPARE(PasswordProtector(KeyFile()).Protect("pw", protectedForm), "");
    QCOMPARE(Mode(KeyFile()), 0600);
    // One version byte, 24 + 16 further bytes and the 2 bytes of "pw" make 43.
    QCOMPARE(protectedForm.size(), 1 + 24 + 16 + 2);
    QCOMPARE(protectedForm.at(0), '\1');

    // Each step spoils either the key file or the protected bytes, never both. Keys of 31 and 33
    // bytes lie on either side of the required 32. The truncated value has 40 bytes, one less than
    // the 41 that even an empty password would take.
    if (damage == "remove key")
        QVERIFY(QFile::remove(KeyFile()));
    else if (damage == "short key")
        WriteFile(KeyFile(), ReadBytes(KeyFile()).left(31));
    else if (damage == "long key")
        WriteFile(KeyFile(), ReadBytes(KeyFile()) + 'x');
    else if (damage == "other key")
        WriteFile(KeyFile(), QByteArray(32, 'k'));
    else if (damage == "flip last byte")
        protectedForm[protectedForm.size() - 1] = char(protectedForm.back() ^ 1);
    else if (damage == "version 2")
        protectedForm[0] = 2;
    else if (damage == "truncate")
        protectedForm.truncate(1 + 24 + 15);
    // Built after the damage so that the file holds the spoiled bytes. NewItf follows Password on
    // purpose: it shows where the load stops.
    const QByteArray ini =
        "[General]\nHost=srv\nPort=4664\nInterface=eth0\nPassword=" + IniBytes(protectedForm) +
        "\nNewItf=1\n";
    WriteFile(SettingsFile(), ini);
    const QDateTime written = ModificationTime(SettingsFile());
    const QByteArray key = ReadBytes(KeyFile());

    QtSettingsStore store;
    const SettingsLoad load = store.Load();
    QCOMPARE(Describe(load.Values), "Host=srv;Port=4664;Interface=eth0");
    const QString error = QString::fromStdString(load.Error);
    // The message has to name the value and the cause, and mention the configuration.
    QVERIFY2(error.contains("'Password'") && error.contains(reason) && error.contains("configuration"),
             qPrintable(error));
    QCOMPARE(ReadBytes(SettingsFile()), ini);
    QCOMPARE(ModificationTime(SettingsFile()), written);
    QCOMPARE(ReadBytes(KeyFile()), key);

    // Entering the password again heals the store, with a new key where the old one was unusable.
    SettingsRecord record;
    // Only the password is set, so the save must leave the other stored values alone.
    record.Password = "again";
    QCOMPARE(store.Save(record), "");
    // This matters for the rows where the key was missing, too short or too long: the save must
    // have put a usable one in its place.
    QCOMPARE(QFileInfo(KeyFile()).size(), 32);
    const SettingsLoad healed = QtSettingsStore().Load();
    QCOMPARE(QString::fromStdString(healed.Error), "");
    // NewItf appears again: it was in the file all along, but the load had stopped at the password
    // before it.
    QCOMPARE(Describe(healed.Values), "Host=srv;Port=4664;Interface=eth0;Password=again;NewItf=1");
}

void TestQtSettingsStore::failedSaveChangesNothing_data()
{
    // Exactly one of the two paths is blocked in each row. A folder in place of a file stops the
    // write for every user, while permission bits would not stop root.
    QTest::addColumn<bool>("settingsIsFolder");
    QTest::addColumn<bool>("keyIsFolder");
    QTest::newRow("settings file is a folder") << true << false;
    QTest::newRow("key file is a folder") << false << true;
}

void TestQtSettingsStore::failedSaveChangesNothing()
{
    QFETCH(bool, settingsIsFolder);
    QFETCH(bool, keyIsFolder);
    const QByteArray ini = "[General]\nHost=srv\nPort=4664\n";
    if (settingsIsFolder) {
        QVERIFY(QDir().mkpath(SettingsFile()));
        // Sets the mode regardless of the umask, so that the check at the end can tell whether the
        // store changed it.
        QCOMPARE(::chmod(QFile::encodeName(SettingsFile()).constData(), 0755), 0);
    } else
        WriteFile(SettingsFile(), ini);
    if (keyIsFolder)
        QVERIFY(QDir().mkpath(KeyFile()));
    // Hidden entries are listed too, since a temporary file may have a name that begins with a
    // dot.
    const QStringList before =
        QDir(Folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    SettingsRecord record;
    record.Host = "other";
    record.Port = 1;
    // Without a password a save needs no key, and the row with the blocked key file would not
    // fail.
    record.Password = "pw";
    QtSettingsStore store;
    const QString error = QString::fromStdString(store.Save(record));
    QVERIFY(!error.isEmpty());
    // The message must name the path that is in the way, not just report a failure.
    QVERIFY2(error.contains(settingsIsFolder ? SettingsFile() : KeyFile()), qPrintable(error));

    // No half-written or temporary file is left (a new key may stay: no stored value can need the
    // key it replaced), and what was stored is still what loads.
    for (const QString& name :
         QDir(Folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        QVERIFY2(before.contains(name) || name == "Sorvane.key", qPrintable(name));
    const SettingsLoad load = QtSettingsStore().Load();
    QCOMPARE(QString::fromStdString(load.Error), "");
    if (settingsIsFolder) {
        QCOMPARE(Describe(load.Values), ""); // a store that cannot be opened has no values
        QCOMPARE(Mode(SettingsFile()), 0755);
    } else {
        // With the key blocked, Host and Port could have been written, but the password could not.
        // The save is all or nothing, so the old values remain.
        QCOMPARE(Describe(load.Values), "Host=srv;Port=4664");
        QCOMPARE(ReadBytes(SettingsFile()), ini);
    }
}

void TestQtSettingsStore::filesStayPrivate()
{
    // Readable by others, as a file from another program or an editor may be.
    WriteFile(SettingsFile(), "[General]\nHost=srv\n", 0644);
    QtSettingsStore store;
    QCOMPARE(Describe(store.Load().Values), "Host=srv");
    QCOMPARE(Mode(SettingsFile()), 0600); // the mode is tightened, the contents are not touched

    // The mode is loosened again and no load follows, so this time Save() itself has to tighten
    // it.
    WriteFile(SettingsFile(), "[General]\nHost=srv\n", 0644);
    SettingsRecord record;
    record.Password = "pw";
    QCOMPARE(store.Save(record), "");
    QCOMPARE(Mode(SettingsFile()), 0600);
    QCOMPARE(Mode(KeyFile()), 0600);
    // The first save created the key file; this one finds both files in place and must not loosen
    // either.
    QCOMPARE(store.Save(record), "");
    QCOMPARE(Mode(SettingsFile()), 0600);
    QCOMPARE(Mode(KeyFile()), 0600);
}

// The store needs no windows, so a QCoreApplication is enough and the test runs without a display.
QTEST_GUILESS_MAIN(TestQtSettingsStore)
#include "TestQtSettingsStore.moc"
