#include "LocaleFormats.h"
#include "Printing.h"
#include "ValueFormat.h"

#include <QLocale>
#include <QtTest/QTest>

#include <cstdint>
#include <limits>
#include <string>

Q_DECLARE_METATYPE(std::string)

namespace {
const QLocale English(QLocale::English, QLocale::UnitedStates);
const QLocale German(QLocale::German, QLocale::Germany);
} // namespace

class TestValueFormat : public QObject
{
    Q_OBJECT

private slots:
    void separatorsFollowTheLocale();
    void formatRate_data();
    void formatRate();
    void formatBytes_data();
    void formatBytes();
    void multiByteThousandsSeparator();
};

void TestValueFormat::separatorsFollowTheLocale()
{
    const NumberSeparators english = SeparatorsFromLocale(English);
    QCOMPARE(english.Decimal, std::string("."));
    QCOMPARE(english.Thousands, std::string(","));
    const NumberSeparators german = SeparatorsFromLocale(German);
    QCOMPARE(german.Decimal, std::string(","));
    QCOMPARE(german.Thousands, std::string("."));
}

void TestValueFormat::formatRate_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<std::string>("english");
    QTest::addColumn<std::string>("german");

    QTest::newRow("zero") << qint64(0) << std::string("0 bps") << std::string("0 bps");
    QTest::newRow("just below a kilobyte")
        << qint64(1023) << std::string("1023 bps") << std::string("1023 bps");
    QTest::newRow("negative, never grouped")
        << qint64(-5000) << std::string("-5000 bps") << std::string("-5000 bps");
    QTest::newRow("one kilobyte") << qint64(1024) << std::string("1.0 kb/s") << std::string("1,0 kb/s");
    QTest::newRow("1.0498 rounds down") << qint64(1075) << std::string("1.0 kb/s") << std::string("1,0 kb/s");
    QTest::newRow("1.0996 rounds up") << qint64(1126) << std::string("1.1 kb/s") << std::string("1,1 kb/s");
    QTest::newRow("tie 1.25 away from zero")
        << qint64(1280) << std::string("1.3 kb/s") << std::string("1,3 kb/s");
    QTest::newRow("half") << qint64(1536) << std::string("1.5 kb/s") << std::string("1,5 kb/s");
    QTest::newRow("tie 1.75 away from zero")
        << qint64(1792) << std::string("1.8 kb/s") << std::string("1,8 kb/s");
    QTest::newRow("9.999 carries into the units")
        << qint64(10239) << std::string("10.0 kb/s") << std::string("10,0 kb/s");
    QTest::newRow("no grouping") << qint64(1048576) << std::string("1024.0 kb/s")
                                 << std::string("1024,0 kb/s");
    QTest::newRow("wrapped sample") << qint64(4294967246) << std::string("4194304.0 kb/s")
                                    << std::string("4194304,0 kb/s");
    QTest::newRow("largest value") << std::numeric_limits<qint64>::max()
                                   << std::string("9007199254740992.0 kb/s")
                                   << std::string("9007199254740992,0 kb/s");
}

void TestValueFormat::formatRate()
{
    QFETCH(qint64, value);
    QFETCH(std::string, english);
    QFETCH(std::string, german);
    QCOMPARE(FormatRate(value, SeparatorsFromLocale(English)), english);
    QCOMPARE(FormatRate(value, SeparatorsFromLocale(German)), german);
}

void TestValueFormat::formatBytes_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<std::string>("english");
    QTest::addColumn<std::string>("german");

    QTest::newRow("zero") << qint64(0) << std::string("0.00 bytes") << std::string("0,00 bytes");
    QTest::newRow("exactly 1024 keeps bytes")
        << qint64(1024) << std::string("1,024.00 bytes") << std::string("1.024,00 bytes");
    QTest::newRow("1025") << qint64(1025) << std::string("1.00KB") << std::string("1,00KB");
    QTest::newRow("tie 1.125 away from zero")
        << qint64(1152) << std::string("1.13KB") << std::string("1,13KB");
    QTest::newRow("tie 1.375 away from zero")
        << qint64(1408) << std::string("1.38KB") << std::string("1,38KB");
    QTest::newRow("half") << qint64(1536) << std::string("1.50KB") << std::string("1,50KB");
    QTest::newRow("1023.999 carries")
        << qint64(1048575) << std::string("1,024.00KB") << std::string("1.024,00KB");
    QTest::newRow("exactly 1024 KB") << qint64(1048576) << std::string("1,024.00KB")
                                     << std::string("1.024,00KB");
    QTest::newRow("just above 1024 KB") << qint64(1048577) << std::string("1.00MB") << std::string("1,00MB");
    QTest::newRow("gigabytes") << qint64(5368709120) << std::string("5.00GB") << std::string("5,00GB");
    QTest::newRow("2^51") << (qint64(1) << 51) << std::string("2,048.00TB") << std::string("2.048,00TB");
    QTest::newRow("terabytes past 1024 are grouped")
        << (qint64(1) << 60) << std::string("1,048,576.00TB") << std::string("1.048.576,00TB");
    QTest::newRow("largest value becomes 2^63 as a double")
        << std::numeric_limits<qint64>::max() << std::string("8,388,608.00TB")
        << std::string("8.388.608,00TB");
    QTest::newRow("negative stays in bytes")
        << qint64(-2000) << std::string("-2,000.00 bytes") << std::string("-2.000,00 bytes");
    QTest::newRow("smallest value") << std::numeric_limits<qint64>::min()
                                    << std::string("-9,223,372,036,854,775,808.00 bytes")
                                    << std::string("-9.223.372.036.854.775.808,00 bytes");
}

void TestValueFormat::formatBytes()
{
    QFETCH(qint64, value);
    QFETCH(std::string, english);
    QFETCH(std::string, german);
    QCOMPARE(FormatBytes(value, SeparatorsFromLocale(English)), english);
    QCOMPARE(FormatBytes(value, SeparatorsFromLocale(German)), german);
}

void TestValueFormat::multiByteThousandsSeparator()
{
    // French groups with a narrow no-break space, two bytes and more in UTF-8.
    const NumberSeparators french = SeparatorsFromLocale(QLocale(QLocale::French, QLocale::France));
    QVERIFY(french.Thousands.size() > 1);
    QCOMPARE(FormatBytes(1048576, french), "1" + french.Thousands + "024,00KB");
    QCOMPARE(FormatRate(1048576, french), std::string("1024,0 kb/s"));
}

QTEST_APPLESS_MAIN(TestValueFormat)
#include "TestValueFormat.moc"
