// SPDX-License-Identifier: GPL-3.0-or-later
#include "LocaleFormats.h"

#include <QDate>
#include <QTime>

NumberSeparators SeparatorsFromLocale(const QLocale& locale)
{
    return {locale.decimalPoint().toStdString(), locale.groupSeparator().toStdString()};
}

namespace {

/// A run of one pattern letter in a Qt date-time format, outside quoted literals.
struct FormatToken
{
    qsizetype Start = -1;
    qsizetype Length = 0;
};

/// The first run of any letter in letters, skipping quoted literal text.
FormatToken FindToken(const QString& format, QStringView letters, qsizetype from = 0)
{
    bool quoted = false;
    for (qsizetype i = from; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted || !letters.contains(c))
            continue;
        qsizetype end = i;
        while (end < format.size() && format[end] == c)
            ++end;
        return {i, end - i};
    }
    return {};
}

} // namespace

QString TimeFormatWithSeconds(const QLocale& locale)
{
    QString format = locale.timeFormat(QLocale::ShortFormat);
    const FormatToken hour = FindToken(format, u"hH");
    const FormatToken minute = FindToken(format, u"m", hour.Start < 0 ? 0 : hour.Start + hour.Length);
    if (hour.Start < 0 || minute.Start < 0)
        return QStringLiteral("HH:mm:ss"); // a locale without an hour and minute pattern
    if (FindToken(format, u"s").Start >= 0) {
        format.replace(minute.Start, minute.Length, QStringLiteral("mm"));
        return format;
    }
    // Whatever separates the hour from the minutes separates the minutes from the seconds too.
    const QString separator = format.mid(hour.Start + hour.Length, minute.Start - hour.Start - hour.Length);
    format.replace(minute.Start, minute.Length, QStringLiteral("mm") + separator + QStringLiteral("ss"));
    return format;
}

std::string FormatLogStart(const LocalDateTime& moment, const QLocale& locale)
{
    return FormatLogStart(moment, locale, TimeFormatWithSeconds(locale));
}

std::string FormatLogStart(const LocalDateTime& moment, const QLocale& locale, const QString& timeFormat)
{
    QString text = locale.toString(QDate(moment.Year, moment.Month, moment.Day), QLocale::ShortFormat);
    if (moment.Hour != 0 || moment.Minute != 0 || moment.Second != 0) {
        text += u' ';
        text += locale.toString(QTime(moment.Hour, moment.Minute, moment.Second), timeFormat);
    }
    return text.toStdString();
}
