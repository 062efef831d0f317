// SPDX-License-Identifier: GPL-3.0-or-later
#include "TrustForm.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

// Checks that the certificate question shows the full fingerprint and that a single answer accepts
// it. One test reads the labels and buttons of a form that is never shown; the other shows a new
// form for each answer and compares the dialog result. Both find the controls by object name, so
// renaming one in the form makes findChild return null here.
class TestTrustForm : public QObject
{
    Q_OBJECT

private slots:
    void showsHostAndWholeFingerprintOnTwoLines();
    void onlyTheTrustButtonTrusts_data();
    void onlyTheTrustButtonTrusts();
};

namespace {

// 32 pairs of digits, 16 in each source line, split where the form is expected to break it.
const QString Fingerprint = QStringLiteral("AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:"
                                           "10:32:54:76:98:BA:DC:FE:10:32:54:76:98:BA:DC:FE");

} // namespace

void TestTrustForm::showsHostAndWholeFingerprintOnTwoLines()
{
    TTrustForm form(QStringLiteral("10.0.0.2"), 4665, Fingerprint);
    QVERIFY(form.findChild<QLabel*>("lblQuestion")->text().startsWith("10.0.0.2:4665 shows a certificate"));
    const QString shown = form.findChild<QLabel*>("lblFingerprint")->text();
    const QStringList lines = shown.split(u'\n');
    QCOMPARE(lines.size(), 2);
    // The colon at the break stays at the end of the first line, so joining the lines with nothing
    // between them restores the fingerprint.
    QCOMPARE(lines[0], QString("AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:"));
    QCOMPARE(lines.join(QString()), Fingerprint); // nothing left out
    QCOMPARE(form.findChild<QPushButton*>("btnTrust")->text(), QString("&Trust and connect"));
    QCOMPARE(form.findChild<QPushButton*>("btnCancel")->text(), QString("&Cancel"));
}

void TestTrustForm::onlyTheTrustButtonTrusts_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("result");
    QTest::newRow("Trust and connect") << "trust" << int(QDialog::Accepted);
    QTest::newRow("Cancel") << "cancel" << int(QDialog::Rejected);
    // Return is sent to the form, where QDialog presses the default button; that must not be the
    // trust button.
    QTest::newRow("Enter") << "enter" << int(QDialog::Rejected);
    QTest::newRow("Escape") << "escape" << int(QDialog::Rejected);
}

void TestTrustForm::onlyTheTrustButtonTrusts()
{
    QFETCH(QString, answer);
    QFETCH(int, result);
    TTrustForm form(QStringLiteral("10.0.0.2"), 4665, Fingerprint);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Rejected is 0, also the result a new dialog starts with. With -1, an answer that does
    // nothing cannot pass as a refusal.
    form.setResult(-1);
    if (answer == "trust")
        QTest::mouseClick(form.findChild<QPushButton*>("btnTrust"), Qt::LeftButton);
    else if (answer == "cancel")
        QTest::mouseClick(form.findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    else
        QTest::keyClick(&form, answer == "enter" ? Qt::Key_Return : Qt::Key_Escape);
    QCOMPARE(form.result(), result);
    QVERIFY(!form.isVisible());
}

QTEST_MAIN(TestTrustForm)
#include "TestTrustForm.moc"
