// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include <LocaleFormats.h>
#include <QtSettingsStore.h>
#include <SqliteUsageStore.h>
#include <UsageCalendar.h>
#include <UsageExport.h>
#include <ValueFormat.h>
#include <Version.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Defines the program's options and runs the commands that need no display. WantsNoDisplay looks
// at the raw arguments, before any application object exists; RunWithoutDisplay then parses them
// in full, checks each value, reads the usage database and prints it. The usage is put together in
// one string before any of it is written, so a failed read leaves no partial output. Errors go
// through Fail, which prints one line on stderr and gives the exit code 2.
int Fail(const std::string& message)
{
    std::fprintf(stderr, "sorvane: %s\n", message.c_str());
    return 2;
}

/// The units the profile's monitor shows amounts in. No settings file is created for it: one that
/// does not exist yet will get those of a new installation.
UnitSystem ProfileUnits(const QString& profile)
{
    QtSettingsStore settings(profile);
    if (!QFileInfo::exists(settings.FileName()))
        return NewSettingsUnits;
    return UnitsOf(settings.Load().Values.Units);
}

/// The days as a table to read: one block per key, one line per day.
std::string UsageText(const std::vector<UsageKeyDays>& keys, UnitSystem units)
{
    const NumberSeparators separators = SeparatorsFromLocale(QLocale());
    auto amount = [&separators, units](std::uint64_t bytes) {
        return FormatBytes(static_cast<std::int64_t>(bytes), separators, units);
    };
    std::string text;
    for (const UsageKeyDays& key : keys) {
        text += key.Key.Interface + " on " + key.Key.Host + ':' + std::to_string(key.Key.Port) + " (" +
                key.Key.Kind + ")\n";
        // snprintf cuts a line that is too long for this buffer. The heading with the interface
        // and host is added as a string instead, since those names have no set length here.
        char line[256];
        std::snprintf(line, sizeof line, "%-10s  %12s  %12s  %12s  %s\n", "day", "received", "sent", "total",
                      "watched");
        text += line;
        for (const UsageTotal& d : key.Days) {
            const std::int64_t known = d.SecondsWatched + d.SecondsFilled;
            // Multiplied before dividing, because integer division would otherwise give 0 for
            // anything below the whole. With 43200 seconds watched and 21600 filled in out of
            // 86400, known is 64800 and the result is 75. A period of no seconds gives 0 instead
            // of a division by zero.
            const long percent = d.SecondsInPeriod ? static_cast<long>(known * 100 / d.SecondsInPeriod) : 0;
            std::snprintf(line, sizeof line, "%-10s  %12s  %12s  %12s  %3ld %%%s\n",
                          UsageDayText(d.First).c_str(), amount(d.Received).c_str(), amount(d.Sent).c_str(),
                          amount(d.Received + d.Sent).c_str(), percent,
                          d.SecondsFilled ? " (filled in part)" : "");
            text += line;
        }
    }
    return text;
}

} // namespace

// The options stay members besides being added to FParser, so values can be looked up by the
// option object. Days carries its default as text, so its value converts to 31 when the option is
// not given.
CommandLine::CommandLine()
    : Profile(QStringLiteral("profile"),
              QStringLiteral(
                  "Runs a monitor of its own with the settings of profile NAME (Dalvor/Sorvane-NAME.conf), "
                  "beside the default one and other profiles; with --usage, prints that profile's usage."),
              QStringLiteral("NAME"))
    , Usage(QStringLiteral("usage"),
            QStringLiteral(
                "Prints the stored daily usage (Dalvor/Sorvane.db in the data folder) and ends; needs no "
                "display."))
    , Days(QStringLiteral("days"),
           QStringLiteral("With --usage: the last N days, today included (default 31)."), QStringLiteral("N"),
           QString::number(DefaultDays))
    , Format(QStringLiteral("format"),
             QStringLiteral(
                 "With --usage: csv or json instead of a table to read (bytes and seconds as integers)."),
             QStringLiteral("csv|json"))
{
    FParser.setApplicationDescription(QStringLiteral("Network traffic monitor for the notification area"));
    FParser.addHelpOption();
    FParser.addVersionOption();
    FParser.addOption(Profile);
    FParser.addOption(Usage);
    FParser.addOption(Days);
    FParser.addOption(Format);
}

// argv[0] is the program itself and is skipped. `sorvane --profile a --usage` gives true, `sorvane
// -- --usage` gives false.
bool CommandLine::WantsNoDisplay(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") // what follows is no option
            break;
        for (const char* word : {"-h", "--help", "-?", "--help-all", "-v", "--version", "--usage", "-usage"})
            if (arg == word)
                return true;
    }
    return false;
}

int CommandLine::RunWithoutDisplay(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The name and version set here are what showVersion prints.
    QCoreApplication::setApplicationName(QStringLiteral("sorvane"));
    QCoreApplication::setOrganizationName(QStringLiteral("Dalvor"));
    QCoreApplication::setApplicationVersion(
        QString::fromUtf8(Version::Number.data(), Version::Number.size()));
    CommandLine line;
    QCommandLineParser& parser = line.Parser();
    // parse() only reports an error, where process() would end the program with an exit code of
    // its own. That is also why help and version are handled by hand below.
    if (!parser.parse(QCoreApplication::arguments()))
        return Fail(parser.errorText().toStdString());
    // Comes before the value checks, so --help beside a bad --days still shows the help.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        parser.showHelp(0); // ends the program
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion(); // ends the program
    if (!parser.positionalArguments().isEmpty())
        return Fail("unexpected argument '" + parser.positionalArguments().front().toStdString() + "'");

    const QString profile = parser.value(line.Profile);
    // Without --profile the value is empty and means the default profile, so only a name that was
    // given is checked.
    if (parser.isSet(line.Profile) && !QtSettingsStore::ValidProfileName(profile))
        return Fail("invalid profile name '" + profile.toStdString() +
                    "': use 1 to 64 letters, digits, '-', '_' or '.', not beginning with '.'");
    bool daysValid = false;
    // Text, or a number too large for int, leaves daysValid false; 0 and 36526 convert but fail
    // the range.
    const int days = parser.value(line.Days).toInt(&daysValid);
    if (!daysValid || days < 1 || days > MaxDays)
        return Fail("--days takes a number of days from 1 to " + std::to_string(MaxDays));
    const QString format = parser.value(line.Format);
    if (parser.isSet(line.Format) && format != QStringLiteral("csv") && format != QStringLiteral("json"))
        return Fail("--format takes csv or json");

    SqliteUsageStore store(SqliteUsageStore::DefaultPath(profile));
    if (const std::string error = store.Open(SqliteUsageStore::Mode::ReadOnly); !error.empty())
        return Fail(error);
    std::vector<UsageKey> keys;
    if (const std::string error = store.ReadKeys(keys); !error.empty())
        return Fail(error);
    // The clock is read once, so that the range of days and CountUntil agree even when midnight
    // passes during the run.
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    const int today = UsageCalendar::DayOf(now);
    // Today is one of the days asked for: 1 gives today alone, and 31 starts 30 days back.
    const int first = UsageCalendar::AddDays(today, 1 - days);
    std::vector<UsageKeyDays> all;
    for (const UsageKey& key : keys) {
        // This reference is used only within this pass, as the next emplace_back may move the
        // entries.
        UsageKeyDays& entry = all.emplace_back();
        entry.Key = key;
        if (const std::string error = UsageByDay(store, key, first, today, entry.Days); !error.empty())
            return Fail(error);
        CountUntil(entry.Days, now);
    }
    // Without --format the table is printed. Only the table needs the profile's units, so the
    // settings are not read for csv or json.
    const std::string out = format == QStringLiteral("csv")    ? UsageCsv(all)
                            : format == QStringLiteral("json") ? UsageJson(all)
                                                               : UsageText(all, ProfileUnits(profile));
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Buffered output may fail only when it is flushed, on a full disk for instance, so success is
    // not reported before that.
    return std::fflush(stdout) == 0 ? 0 : Fail("cannot write the output");
}
