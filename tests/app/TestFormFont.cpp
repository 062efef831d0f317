// SPDX-License-Identifier: GPL-3.0-or-later
#include "AboutForm.h"
#include "FormFont.h"
#include "SorvaneConfigForm.h"
#include "SorvaneForm.h"

#include "Fakes.h"

#include <LocaleFormats.h>
#include <ValueFormat.h>

#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtTest/QTest>

#include <functional>
#include <memory>

/// Every caption of the three windows, drawn in the form font, fits the control that shows it: labels,
/// check boxes, buttons and the status-bar panels, with the texts the program shows in English and in
/// German.
class TestFormFont : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void windowsUseLiberationSansAt11Pixels();
    void everyTextFits_data();
    void everyTextFits();
};

namespace {

FormEnvironment Environment()
{
    FormEnvironment environment;
    environment.IconWidth = 32;
    environment.TitleBarHeight = 19;
    return environment;
}

/// One of the program's windows as the user sees it, with the widest texts its locale gives.
struct ShownWindow
{
    FakeSettingsStore Store;
    std::unique_ptr<QWidget> Window;
};

/// The window named, shown in its start size, under the locale given.
std::unique_ptr<ShownWindow> Show(const QString& window, const QLocale& locale)
{
    QLocale::setDefault(locale);
    auto shown = std::make_unique<ShownWindow>();
    if (window == "SorvaneForm") {
        shown->Store.Stored.Values.LogData = true;
        auto form = std::make_unique<TSorvaneForm>(shown->Store, Environment());
        form->show();
        form->SetOuterSize(QSize(400, 299));
        // The widest texts each panel and value label gets: a total of 1024 bytes stays in bytes,
        // the date and time of the log start with two-digit fields throughout.
        const NumberSeparators separators = SeparatorsFromLocale(locale);
        Monitor& core = form->Core();
        core.SetDisplayText(DisplayField::Panel0, "Sent: " + FormatBytes(1024, separators));
        core.SetDisplayText(DisplayField::Panel1, "Recv: " + FormatBytes(1024, separators));
        const LocalDateTime moment{2026, 12, 28, 22, 58, 58, 0};
        core.SetDisplayText(DisplayField::Panel2, "Log started at " + FormatLogStart(moment, locale));
        core.SetDisplayText(DisplayField::Status, "Invalid Password!");
        core.SetDisplayText(DisplayField::IpAddress, "255.255.255.255");
        core.SetDisplayText(DisplayField::LxInterface, "interface");
        core.SetDisplayText(DisplayField::Sent, "1024.0 kb/s (~1024.0 kb/s)");
        core.SetDisplayText(DisplayField::Received, "1024.0 kb/s (~1024.0 kb/s)");
        shown->Window = std::move(form);
    } else if (window == "SorvaneConfigForm") {
        shown->Window = std::make_unique<TSorvaneConfigForm>(shown->Store);
        shown->Window->show();
    } else {
        shown->Window = std::make_unique<TAboutForm>();
        shown->Window->show();
    }
    QCoreApplication::processEvents(); // the layouts settle
    return shown;
}

QString WithoutMnemonic(QString text)
{
    text.replace(QLatin1String("&&"), QLatin1String("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

/// The text a control shows and the room it has for it, in pixels. A label draws into its contents
/// rectangle less the indent a framed label keeps from its frame (half an "x"); a check box and a
/// button into the rectangle their style gives the caption.
struct TextRoom
{
    QString Text;
    int Needed = 0;
    int Room = 0;
};

TextRoom Measure(QWidget* control)
{
    TextRoom room;
    const QFontMetrics metrics = control->fontMetrics();
    if (auto* label = qobject_cast<QLabel*>(control)) {
        room.Text = label->text();
        int indent = label->indent();
        if (indent < 0)
            indent = label->frameWidth() > 0 ? metrics.horizontalAdvance(QLatin1Char('x')) / 2 : 0;
        room.Room = label->contentsRect().width() - 2 * label->margin() - indent;
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        room.Text = WithoutMnemonic(button->text());
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const bool check = qobject_cast<QCheckBox*>(control) != nullptr;
        if (!check && static_cast<QPushButton*>(button)->isDefault())
            option.features |= QStyleOptionButton::DefaultButton;
        const QStyle::SubElement element =
            check ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents;
        room.Room = control->style()->subElementRect(element, &option, control).width();
    }
    room.Needed = metrics.horizontalAdvance(room.Text);
    return room;
}

/// The captioned controls of a window: labels, check boxes and buttons with a text.
QStringList CaptionedControls(QWidget& window)
{
    QStringList names;
    for (QWidget* child : window.findChildren<QWidget*>()) {
        const bool label = qobject_cast<QLabel*>(child) && !static_cast<QLabel*>(child)->text().isEmpty();
        const bool button =
            qobject_cast<QAbstractButton*>(child) && !static_cast<QAbstractButton*>(child)->text().isEmpty();
        // The message box and the tab bar's own buttons are not the window's controls.
        if ((label || button) && !child->objectName().isEmpty() && !child->objectName().startsWith("qt_"))
            names << child->objectName();
    }
    return names;
}

} // namespace

void TestFormFont::cleanup()
{
    QLocale::setDefault(QLocale::c());
}

void TestFormFont::windowsUseLiberationSansAt11Pixels()
{
    // 8 points at 96 pixels per inch, whatever the screen's resolution. The layouts' positions assume
    // the widths of this face, so a machine without it shows here rather than as cut captions.
    QCOMPARE(QFontInfo(FormFont()).family(), QString("Liberation Sans"));
    for (const QString& window :
         {QString("SorvaneForm"), QString("SorvaneConfigForm"), QString("AboutForm")}) {
        const std::unique_ptr<ShownWindow> shown =
            Show(window, QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(QFontInfo(shown->Window->font()).family(), QString("Liberation Sans"));
        QCOMPARE(QFontInfo(shown->Window->font()).pixelSize(), 11);
    }
}

void TestFormFont::everyTextFits_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("control");
    const QLocale locales[] = {QLocale(QLocale::English, QLocale::UnitedStates),
                               QLocale(QLocale::German, QLocale::Germany)};
    for (const QLocale& locale : locales) {
        for (const QString& window :
             {QString("SorvaneForm"), QString("SorvaneConfigForm"), QString("AboutForm")}) {
            const std::unique_ptr<ShownWindow> shown = Show(window, locale);
            for (const QString& control : CaptionedControls(*shown->Window))
                QTest::addRow("%s %s %s", qPrintable(locale.name()), qPrintable(window), qPrintable(control))
                    << window << locale << control;
        }
    }
    QLocale::setDefault(QLocale::c());
}

void TestFormFont::everyTextFits()
{
    QFETCH(QString, window);
    QFETCH(QLocale, locale);
    QFETCH(QString, control);
    const std::unique_ptr<ShownWindow> shown = Show(window, locale);
    auto* widget = shown->Window->findChild<QWidget*>(control);
    QVERIFY(widget);
    const TextRoom room = Measure(widget);
    QVERIFY2(
        room.Needed <= room.Room,
        qPrintable(
            QStringLiteral("\"%1\" needs %2 pixels, has %3").arg(room.Text).arg(room.Needed).arg(room.Room)));
}

QTEST_MAIN(TestFormFont)
#include "TestFormFont.moc"
