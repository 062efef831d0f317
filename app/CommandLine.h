// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

/// The program's command line, for the window and for the commands that need no display.
/// `sorvane [--profile NAME]` starts the monitor; `--help`, `--version` and
/// `--usage [--profile NAME] [--days N] [--format csv|json]` print and end without a display.
class CommandLine
{
public:
    CommandLine();

    /// True when argv asks for something that runs without a display: --help, --version, --usage.
    static bool WantsNoDisplay(int argc, char** argv);

    /// Runs the commands that need no display in a core application of their own and returns the
    /// exit code: 0, or 2 with a message on stderr (unknown option, bad value, no database or one
    /// that cannot be read). --help and --version end the program inside.
    static int RunWithoutDisplay(int argc, char** argv);

    /// The parser with every option of the program.
    QCommandLineParser& Parser() { return FParser; }
    const QCommandLineOption Profile;
    const QCommandLineOption Usage;
    const QCommandLineOption Days;
    const QCommandLineOption Format;

    static constexpr int DefaultDays = 31;
    static constexpr int MaxDays = 36525;

private:
    QCommandLineParser FParser;
};
