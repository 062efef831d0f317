// SPDX-License-Identifier: GPL-3.0-or-later
#include "LocaleFormats.h"
#include "Printing.h"
#include "ValueFormat.h"

#include <QLocale>
#include <QtTest/QTest>

#include <cstdint>
#include <limits>
#include <string>

// Compares the texts of FormatRate and FormatBytes with tables of expected strings, for separators
// taken from fixed locales. The first tables call both without a unit system and get the Classic
// texts; the last one passes each UnitSystem explicitly. Rates carry one decimal and amounts two,
// except for counts in the base unit, where only Classic amounts have decimals. The rows
// concentrate on the places where rounding, the choice of unit and the ends of the 64-bit range
// meet.
Q_DECLARE_METATYPE(std::string)

namespace {
// Fixed locales keep the expected texts independent of the machine's settings. English and German
// use the same two separators in swapped roles, so a mix-up shows.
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
    void everyUnitAndMagnitude_data();
    void everyUnitAndMagnitude();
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
    // A rate changes unit at 1024 itself, so 1023 is the last value written as a whole number.
    QTest::newRow("just below a kilobyte")
        << qint64(1023) << std::string("1023 bps") << std::string("1023 bps");
    // The comparison with 1024 is signed, so a negative rate stays in the base unit however large
    // it is.
    QTest::newRow("negative, never grouped")
        << qint64(-5000) << std::string("-5000 bps") << std::string("-5000 bps");
    QTest::newRow("one kilobyte") << qint64(1024) << std::string("1.0 kb/s") << std::string("1,0 kb/s");
    // 1075 / 1024 = 1.0498 is just below the tie at 1.05, while 1126 / 1024 = 1.0996 is above it.
    QTest::newRow("1.0498 rounds down") << qint64(1075) << std::string("1.0 kb/s") << std::string("1,0 kb/s");
    QTest::newRow("1.0996 rounds up") << qint64(1126) << std::string("1.1 kb/s") << std::string("1,1 kb/s");
    // 1280 / 1024 is exactly 1.25, also in binary. Rounding half to even, as printf commonly does,
    // would give 1.2.
    QTest::newRow("tie 1.25 away from zero")
        << qint64(1280) << std::string("1.3 kb/s") << std::string("1,3 kb/s");
    QTest::newRow("half") << qint64(1536) << std::string("1.5 kb/s") << std::string("1,5 kb/s");
    QTest::newRow("tie 1.75 away from zero")
        << qint64(1792) << std::string("1.8 kb/s") << std::string("1,8 kb/s");
    // 10239 / 1024 = 9.999: the carry runs through the decimal point and adds a digit in front.
    QTest::newRow("9.999 carries into the units")
        << qint64(10239) << std::string("10.0 kb/s") << std::string("10,0 kb/s");
    // Classic rates have no unit above kb/s and no thousands separator, so large ones simply grow
    // longer.
    QTest::newRow("no grouping") << qint64(1048576) << std::string("1024.0 kb/s")
                                 << std::string("1024,0 kb/s");
    // 4294967246 is 2^32 - 50. Divided by 1024 it is 4194303.95, which rounds up to the next whole
    // number.
    QTest::newRow("wrapped sample") << qint64(4294967246) << std::string("4194304.0 kb/s")
                                    << std::string("4194304,0 kb/s");
    // 2^63 - 1 has no exact double and becomes 2^63; divided by 2^10 that is 2^53.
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
    // Unlike a rate, a Classic amount changes unit only above 1024, so 1024 itself stays in bytes
    // and shows the grouping.
    QTest::newRow("exactly 1024 keeps bytes")
        << qint64(1024) << std::string("1,024.00 bytes") << std::string("1.024,00 bytes");
    QTest::newRow("1025") << qint64(1025) << std::string("1.00KB") << std::string("1,00KB");
    // 1152 / 1024 = 1.125 is an exact tie, which half to even would round to 1.12.
    QTest::newRow("tie 1.125 away from zero")
        << qint64(1152) << std::string("1.13KB") << std::string("1,13KB");
    QTest::newRow("tie 1.375 away from zero")
        << qint64(1408) << std::string("1.38KB") << std::string("1,38KB");
    QTest::newRow("half") << qint64(1536) << std::string("1.50KB") << std::string("1,50KB");
    // The unit is chosen before rounding: 1048575 / 1024 = 1023.999 stays in KB, although the text
    // then reads 1,024.00.
    QTest::newRow("1023.999 carries")
        << qint64(1048575) << std::string("1,024.00KB") << std::string("1.024,00KB");
    QTest::newRow("exactly 1024 KB") << qint64(1048576) << std::string("1,024.00KB")
                                     << std::string("1.024,00KB");
    // One byte more than the row before exceeds 1024 KB, so the next unit is taken.
    QTest::newRow("just above 1024 KB") << qint64(1048577) << std::string("1.00MB") << std::string("1,00MB");
    QTest::newRow("gigabytes") << qint64(5368709120) << std::string("5.00GB") << std::string("5,00GB");
    // TB is the largest unit: 2^51 / 2^40 = 2^11 = 2048, and greater amounts only gain digits.
    QTest::newRow("2^51") << (qint64(1) << 51) << std::string("2,048.00TB") << std::string("2.048,00TB");
    QTest::newRow("terabytes past 1024 are grouped")
        << (qint64(1) << 60) << std::string("1,048,576.00TB") << std::string("1.048.576,00TB");
    QTest::newRow("largest value becomes 2^63 as a double")
        << std::numeric_limits<qint64>::max() << std::string("8,388,608.00TB")
        << std::string("8.388.608,00TB");
    // Classic picks the unit by signed comparison, so negative amounts are not scaled down, but
    // they are grouped.
    QTest::newRow("negative stays in bytes")
        << qint64(-2000) << std::string("-2,000.00 bytes") << std::string("-2.000,00 bytes");
    // The magnitude 2^63 does not fit in qint64, so the digits cannot be had by negating the
    // value.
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
    // The separator has to be inserted whole; taking one byte of it would break the UTF-8. The
    // expected text is built from the separator itself, so it holds for whichever space the locale
    // data contains.
    QCOMPARE(FormatBytes(1048576, french), "1" + french.Thousands + "024,00KB");
    QCOMPARE(FormatRate(1048576, french), std::string("1024,0 kb/s"));
}

void TestValueFormat::everyUnitAndMagnitude_data()
{
    // Kept as int, so the enum needs no metatype of its own; the test casts it back.
    QTest::addColumn<int>("units"); // UnitSystem
    QTest::addColumn<qint64>("value");
    QTest::addColumn<std::string>("rate"); // en_US; de_DE swaps '.' and ','
    QTest::addColumn<std::string>("amount");

    // As a double this is 2^63, which the top rows divide: by 2^30 it is 8,589,934,592 GiB/s, by
    // 2^40 it is 8,388,608 TiB.
    const qint64 top = std::numeric_limits<qint64>::max();
    struct Row
    {
        UnitSystem Units;
        const char* Name;
        qint64 Value;
        // Outside Classic, rates are grouped and end at the giga unit. Under Bits the value is
        // multiplied by 8 first: 999 becomes 7992 bits, so "8.0 kbit/s", and 124 becomes 992,
        // still below a kilobit. The largest value times 8 is 2^66, more than 64 bits hold.
        const char* Rate;
        // Amounts go one unit further than rates, to TB or TiB. Under Bits they stay in decimal
        // bytes.
        const char* Amount;
    };
    // Outside Classic the unit follows the rounded number: 999960 is 1000.0 kB with one decimal,
    // so the rate becomes "1.0 MB/s", while two decimals keep the amount at "999.96 kB". Ties go
    // by the decimal value: 1005 must give 1.01, though the double nearest to 1.005 lies slightly
    // below it. The unit also follows the magnitude, so -1500 becomes "-1.5 kB/s" where Classic
    // would keep the base unit.
    const Row rows[] = {
        {UnitSystem::Classic, "classic", 0, "0 bps", "0.00 bytes"},
        {UnitSystem::Classic, "classic", 999, "999 bps", "999.00 bytes"},
        {UnitSystem::Classic, "classic", 1000, "1000 bps", "1,000.00 bytes"},
        {UnitSystem::Classic, "classic", 1023, "1023 bps", "1,023.00 bytes"},
        {UnitSystem::Classic, "classic", 1024, "1.0 kb/s", "1,024.00 bytes"},
        {UnitSystem::Classic, "classic", 1500000, "1464.8 kb/s", "1.43MB"},
        {UnitSystem::Classic, "classic", 10000000000, "9765625.0 kb/s", "9.31GB"},
        {UnitSystem::Classic, "classic", top, "9007199254740992.0 kb/s", "8,388,608.00TB"},
        {UnitSystem::BytesDecimal, "decimal", 0, "0 B/s", "0 B"},
        {UnitSystem::BytesDecimal, "decimal", 999, "999 B/s", "999 B"},
        {UnitSystem::BytesDecimal, "decimal", 1000, "1.0 kB/s", "1.00 kB"},
        {UnitSystem::BytesDecimal, "decimal", 1023, "1.0 kB/s", "1.02 kB"},
        {UnitSystem::BytesDecimal, "decimal", 1024, "1.0 kB/s", "1.02 kB"},
        {UnitSystem::BytesDecimal, "decimal", 1500000, "1.5 MB/s", "1.50 MB"},
        {UnitSystem::BytesDecimal, "decimal", 10000000000, "10.0 GB/s", "10.00 GB"},
        {UnitSystem::BytesDecimal, "decimal", top, "9,223,372,036.9 GB/s", "9,223,372.04 TB"},
        {UnitSystem::BytesBinary, "binary", 0, "0 B/s", "0 B"},
        {UnitSystem::BytesBinary, "binary", 999, "999 B/s", "999 B"},
        {UnitSystem::BytesBinary, "binary", 1000, "1,000 B/s", "1,000 B"},
        {UnitSystem::BytesBinary, "binary", 1023, "1,023 B/s", "1,023 B"},
        {UnitSystem::BytesBinary, "binary", 1024, "1.0 KiB/s", "1.00 KiB"},
        {UnitSystem::BytesBinary, "binary", 1500000, "1.4 MiB/s", "1.43 MiB"},
        {UnitSystem::BytesBinary, "binary", 10000000000, "9.3 GiB/s", "9.31 GiB"},
        {UnitSystem::BytesBinary, "binary", top, "8,589,934,592.0 GiB/s", "8,388,608.00 TiB"},
        {UnitSystem::Bits, "bits", 0, "0 bit/s", "0 B"},
        {UnitSystem::Bits, "bits", 999, "8.0 kbit/s", "999 B"},
        {UnitSystem::Bits, "bits", 1000, "8.0 kbit/s", "1.00 kB"},
        {UnitSystem::Bits, "bits", 1023, "8.2 kbit/s", "1.02 kB"},
        {UnitSystem::Bits, "bits", 1024, "8.2 kbit/s", "1.02 kB"},
        {UnitSystem::Bits, "bits", 1500000, "12.0 Mbit/s", "1.50 MB"},
        {UnitSystem::Bits, "bits", 10000000000, "80.0 Gbit/s", "10.00 GB"},
        {UnitSystem::Bits, "bits", top, "73,786,976,294.8 Gbit/s", "9,223,372.04 TB"},
        // Edges between the magnitudes.
        {UnitSystem::Bits, "bits below one kilobit", 124, "992 bit/s", "124 B"},
        {UnitSystem::Bits, "a 10 Gbit/s link", 1250000000, "10.0 Gbit/s", "1.25 GB"},
        {UnitSystem::BytesDecimal, "tie 1.05 away from zero", 1050, "1.1 kB/s", "1.05 kB"},
        {UnitSystem::BytesDecimal, "tie 1.005 away from zero", 1005, "1.0 kB/s", "1.01 kB"},
        {UnitSystem::BytesDecimal, "999.96 rounds into the next unit", 999960, "1.0 MB/s", "999.96 kB"},
        {UnitSystem::BytesBinary, "1023.99 rounds into the next unit", 1048570, "1.0 MiB/s", "1,023.99 KiB"},
        {UnitSystem::BytesDecimal, "999.996 rounds into the next unit", 999996, "1.0 MB/s", "1.00 MB"},
        {UnitSystem::BytesDecimal, "past the largest unit", 12345000000000000, "12,345,000.0 GB/s",
         "12,345.00 TB"},
        {UnitSystem::BytesDecimal, "negative", -1500, "-1.5 kB/s", "-1.50 kB"},
        {UnitSystem::Bits, "smallest value", std::numeric_limits<qint64>::min(), "-73,786,976,294.8 Gbit/s",
         "-9,223,372.04 TB"},
    };
    // The value is part of the row's name because names such as "classic" repeat. The cast matches
    // %lld, and the texts become std::string because the columns were declared so.
    for (const Row& row : rows)
        QTest::addRow("%s %lld", row.Name, static_cast<long long>(row.Value))
            << static_cast<int>(row.Units) << row.Value << std::string(row.Rate) << std::string(row.Amount);
}

void TestValueFormat::everyUnitAndMagnitude()
{
    QFETCH(int, units);
    QFETCH(qint64, value);
    QFETCH(std::string, rate);
    QFETCH(std::string, amount);
    const auto system = static_cast<UnitSystem>(units);
    // Swaps both characters in one pass: "1,024.00" becomes "1.024,00". Two replacements in a row
    // would turn the first result back. Unit names contain neither character, so the table needs
    // only the English text.
    auto german = [](std::string text) {
        for (char& c : text)
            c = c == '.' ? ',' : c == ',' ? '.' : c;
        return text;
    };
    QCOMPARE(FormatRate(value, SeparatorsFromLocale(English), system), rate);
    QCOMPARE(FormatBytes(value, SeparatorsFromLocale(English), system), amount);
    QCOMPARE(FormatRate(value, SeparatorsFromLocale(German), system), german(rate));
    QCOMPARE(FormatBytes(value, SeparatorsFromLocale(German), system), german(amount));
}

// No application object is created: locales and string formatting work without one.
QTEST_APPLESS_MAIN(TestValueFormat)
#include "TestValueFormat.moc"
