// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MonitorState.h"
#include "ValueFormat.h"

#include <QLocale>
#include <QString>

#include <string>

/// The decimal and thousands separators of locale, as UTF-8.
NumberSeparators SeparatorsFromLocale(const QLocale& locale);

/// The locale's short time format with seconds: the hour as the locale writes it (12- or 24-hour,
/// with or without a leading zero), two-digit minutes and seconds joined by the locale's time
/// separator, and the AM/PM designator where the locale puts it ("h:mm:ss AP" for en_US,
/// "HH:mm:ss" for de_DE).
QString TimeFormatWithSeconds(const QLocale& locale);

/// The moment in the user's short date, then a blank and the time with seconds, except at
/// midnight exactly (hour, minute and second 0; milliseconds do not count), where only the date is
/// written.
std::string FormatLogStart(const LocalDateTime& moment, const QLocale& locale);
/// The same with the time format given (TimeFormatWithSeconds of the locale, worked out once).
std::string FormatLogStart(const LocalDateTime& moment, const QLocale& locale, const QString& timeFormat);
