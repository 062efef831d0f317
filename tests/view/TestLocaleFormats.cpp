// SPDX-License-Identifier: GPL-3.0-or-later
#include "LocaleFormats.h"
#include "Printing.h"

#include <QLocale>
#include <QtTest/QTest>

#include <string>

// Checks how a locale shapes the log start text: first the time pattern with seconds, then the
// finished date and time. Qt Test runs a _data slot before the slot of the same name and calls
// that slot once per row, where QFETCH picks the values by column name. The metatype declarations
// let std::string and LocalDateTime travel through those columns. Expected texts are literal, so
// they depend on Qt's own locale data.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(LocalDateTime)

class TestLocaleFormats : public QObject
{
    Q_OBJECT

private slots:
    void timeFormatGainsSeconds_data();
    void timeFormatGainsSeconds();
    void logStart_data();
    void logStart();
};

void TestLocaleFormats::timeFormatGainsSeconds_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("format");
    QTest::newRow("en_US: 12-hour, designator after")
        << QLocale(QLocale::English, QLocale::UnitedStates) << QStringLiteral("h:mm:ss AP");
    QTest::newRow("de_DE: 24-hour, leading zero")
        << QLocale(QLocale::German, QLocale::Germany) << QStringLiteral("HH:mm:ss");
    QTest::newRow("ko_KR: designator before")
        << QLocale(QLocale::Korean, QLocale::SouthKorea) << QStringLiteral("AP h:mm:ss");
    // The seconds take the locale's own separator, here a dot instead of a colon, and where a
    // designator follows the time, as in en_US, they go in before it.
    QTest::newRow("fi_FI: dot separator, no leading zero")
        << QLocale(QLocale::Finnish, QLocale::Finland) << QStringLiteral("H.mm.ss");
}

void TestLocaleFormats::timeFormatGainsSeconds()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, format);
    QCOMPARE(TimeFormatWithSeconds(locale), format);
}

void TestLocaleFormats::logStart_data()
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<LocalDateTime>("moment");
    QTest::addColumn<std::string>("text");

    QTest::newRow("en_US morning") << english << LocalDateTime{2026, 12, 15, 9, 30, 15, 0}
                                   << std::string("12/15/26 9:30:15 AM");
    QTest::newRow("en_US evening") << english << LocalDateTime{2026, 12, 15, 21, 5, 7, 0}
                                   << std::string("12/15/26 9:05:07 PM");
    // One second is enough to bring the time back, and the 12-hour clock writes hour 0 as 12. Only
    // a time of exactly 0:00:00 is left out.
    QTest::newRow("en_US one second after midnight")
        << english << LocalDateTime{2026, 1, 2, 0, 0, 1, 0} << std::string("1/2/26 12:00:01 AM");
    QTest::newRow("en_US midnight: date only")
        << english << LocalDateTime{2026, 12, 15, 0, 0, 0, 0} << std::string("12/15/26");
    // The last field, 999 ms, neither shows in the text nor makes the moment count as later than
    // midnight.
    QTest::newRow("milliseconds do not count")
        << english << LocalDateTime{2026, 12, 15, 0, 0, 0, 999} << std::string("12/15/26");
    QTest::newRow("de_DE morning") << german << LocalDateTime{2026, 12, 15, 9, 30, 15, 0}
                                   << std::string("15.12.26 09:30:15");
    QTest::newRow("de_DE evening") << german << LocalDateTime{2026, 12, 15, 21, 5, 7, 0}
                                   << std::string("15.12.26 21:05:07");
    QTest::newRow("de_DE one second after midnight")
        << german << LocalDateTime{2026, 1, 2, 0, 0, 1, 0} << std::string("02.01.26 00:00:01");
    QTest::newRow("de_DE midnight: date only")
        << german << LocalDateTime{2026, 12, 15, 0, 0, 0, 0} << std::string("15.12.26");
}

void TestLocaleFormats::logStart()
{
    QFETCH(QLocale, locale);
    QFETCH(LocalDateTime, moment);
    QFETCH(std::string, text);
    QCOMPARE(FormatLogStart(moment, locale), text);
}

// Runs the slots without creating an application object, which QLocale does not need.
QTEST_APPLESS_MAIN(TestLocaleFormats)
#include "TestLocaleFormats.moc"
