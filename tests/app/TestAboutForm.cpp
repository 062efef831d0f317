// SPDX-License-Identifier: GPL-3.0-or-later
#include "AboutForm.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

// Builds a fresh TAboutForm in each test and checks its title, size and labels, and which keys and
// calls close it. The two tests with a _data function run once per row, fetching the row's columns
// by name. The keyboard tests wait until the window is active, because only then does the Close
// button hold the focus that the key presses rely on.
class TestAboutForm : public QObject
{
    Q_OBJECT

private slots:
    void showsProductAndCredits_data();
    void showsProductAndCredits();
    void closeButtonHoldsFocusButIsNoCancelButton();
    void closesByKey_data();
    void closesByKey();
    void closesByWindowButton();
};

void TestAboutForm::showsProductAndCredits_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<QString>("text");
    // Positions are relative to the label's parent widget, so moving a label into a container
    // changes them even when it looks the same on screen.
    QTest::newRow("title") << "Label1" << QPoint(12, 12) << "Sorvane 1.4";
    QTest::newRow("base") << "Label5" << QPoint(14, 48) << "Base GUI by ";
    QTest::newRow("authors") << "Label2" << QPoint(20, 64) << "the Sorvane authors";
    QTest::newRow("contact") << "Label3" << QPoint(20, 76) << "Contact: see the README";
    QTest::newRow("home page") << "Label4" << QPoint(20, 88) << "Home page: see the README";
    QTest::newRow("changes") << "Label6" << QPoint(16, 112)
                             << "GUI Changes and Core Changes for IP and Co by";
    QTest::newRow("contributors") << "Label7" << QPoint(24, 128) << "the Sorvane authors";
    QTest::newRow("contributor contact")
        << "Label8" << QPoint(24, 144) << "Contributors: listed in the README";
}

void TestAboutForm::showsProductAndCredits()
{
    QFETCH(QString, name);
    QFETCH(QPoint, position);
    QFETCH(QString, text);
    TAboutForm form;
    QCOMPARE(form.objectName(), QString("AboutForm"));
    QCOMPARE(form.windowTitle(), QString("About Sorvane"));
    QCOMPARE(form.size(), QSize(316, 208));
    auto* label = form.findChild<QLabel*>(name);
    QVERIFY(label);
    QCOMPARE(label->text(), text);
    QCOMPARE(label->pos(), position);
    if (name == "Label1") {
        QCOMPARE(label->font().family(), QString("Arial"));
        QVERIFY(label->font().bold());
        QCOMPARE(label->font().pixelSize(), 19);
    }
}

void TestAboutForm::closeButtonHoldsFocusButIsNoCancelButton()
{
    TAboutForm form;
    form.show();
    // Until the window is active, QApplication::focusWidget() can be null and the focus check
    // below would fail.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* close = form.findChild<QPushButton*>("btnClose");
    QVERIFY(close);
    QCOMPARE(close->text(), QString("&Close"));
    QCOMPARE(close->geometry(), QRect(117, 176, 75, 25));
    QCOMPARE(QApplication::focusWidget(), close);

    QTest::keyClick(&form, Qt::Key_Escape);
    QVERIFY2(form.isVisible(), "Escape leaves the dialog open");
    // QDialog's Rejected is 0 as well, so the visibility check above is the one that tells an
    // ignored Escape from a cancelled dialog.
    QCOMPARE(form.result(), 0);
}

void TestAboutForm::closesByKey_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

void TestAboutForm::closesByKey()
{
    QFETCH(int, key);
    TAboutForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // The key goes to the focused widget, not to the form, so this also depends on the button
    // having the initial focus.
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
    QTRY_VERIFY(!form.isVisible());
}

void TestAboutForm::closesByWindowButton()
{
    TAboutForm form;
    form.show();
    // Exposure is enough here: close() needs no keyboard focus.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.close());
    QVERIFY(!form.isVisible());
}

QTEST_MAIN(TestAboutForm)
#include "TestAboutForm.moc"
