// SPDX-License-Identifier: GPL-3.0-or-later
#include "SorvaneConfigForm.h"
#include "UsageSettingsBox.h"

#include "Fakes.h"
#include "Printing.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QtTest/QTest>

// Checks how usage settings travel between stored texts and the controls of the settings box. A
// round trip loads a record into a box and saves it into a new one, while the dialog tests edit or
// measure the same box inside the configuration form, with a fake store catching what is saved.
// The last test calls AllowanceOf directly, without any widget. These declarations let the types
// serve as columns in the data tables.
Q_DECLARE_METATYPE(UnitSystem)
Q_DECLARE_METATYPE(SettingsRecord)
Q_DECLARE_METATYPE(Allowance)
Q_DECLARE_METATYPE(std::optional<std::string>)

class TestUsageSettingsBox : public QObject
{
    Q_OBJECT

private slots:
    void storedValuesRoundTrip_data();
    void storedValuesRoundTrip();
    void dialogSavesTheEditedValues();
    void everyTextIsWhole();
    void allowanceOfStoredTexts_data();
    void allowanceOfStoredTexts();
};

void TestUsageSettingsBox::storedValuesRoundTrip_data()
{
    QTest::addColumn<UnitSystem>("units");
    QTest::addColumn<SettingsRecord>("stored");
    QTest::addColumn<double>("gigabytes");
    QTest::addColumn<SettingsRecord>("saved");
    // An argument of std::nullopt leaves that setting absent; fields not named here keep their
    // defaults.
    auto record = [](std::optional<bool> on, std::optional<int> day, std::optional<std::string> bytes,
                     std::optional<std::string> direction) {
        SettingsRecord r;
        r.UsageRecord = on;
        r.BillingDay = day;
        r.Allowance = bytes;
        r.AllowanceDirection = direction;
        return r;
    };
    // Saving writes the defaults out in full, so absent settings come back as explicit values.
    QTest::newRow("nothing stored: on, day 1, no allowance")
        << UnitSystem::BytesDecimal << SettingsRecord{} << 0.0 << record(true, 1, "0", "both");
    // 100000000000 / 10^9 = 100.
    QTest::newRow("decimal GB") << UnitSystem::BytesDecimal << record(false, 15, "100000000000", "received")
                                << 100.0 << record(false, 15, "100000000000", "received");
    // 107374182400 / 2^30 = 100. Read with decimal units the same bytes would show as about
    // 107.37.
    QTest::newRow("binary GB") << UnitSystem::Classic << record(true, 28, "107374182400", "sent") << 100.0
                               << record(true, 28, "107374182400", "sent");
    // The unknown word is not kept: saving replaces it with "both".
    QTest::newRow("unknown direction counts both")
        << UnitSystem::BytesDecimal << record(true, 1, "1500000000", "upstream") << 1.5
        << record(true, 1, "1500000000", "both");
}

void TestUsageSettingsBox::storedValuesRoundTrip()
{
    QFETCH(UnitSystem, units);
    QFETCH(SettingsRecord, stored);
    QFETCH(double, gigabytes);
    QFETCH(SettingsRecord, saved);
    UsageSettingsBox box;
    // Units first: they decide how many bytes one GB stands for when the stored amount is turned
    // into the number shown.
    box.SetUnits(units);
    box.Load(stored);
    QCOMPARE(box.findChild<QDoubleSpinBox*>(QStringLiteral("edtAllowance"))->value(), gigabytes);
    // With an allowance of 0 there is nothing to count, so the direction cannot be chosen.
    QCOMPARE(box.findChild<QComboBox*>(QStringLiteral("cmbAllowanceDirection"))->isEnabled(), gigabytes > 0);
    SettingsRecord out;
    box.Save(out);
    QCOMPARE(out, saved);
}

void TestUsageSettingsBox::dialogSavesTheEditedValues()
{
    FakeSettingsStore store;
    TSorvaneConfigForm dialog(store);
    auto* box = dialog.findChild<UsageSettingsBox*>(QStringLiteral("grpUsage"));
    QVERIFY(box);
    QCOMPARE(box->title(), QStringLiteral("Usage"));
    box->findChild<QCheckBox*>(QStringLiteral("chkUsageRecord"))->setChecked(false);
    box->findChild<QSpinBox*>(QStringLiteral("edtBillingDay"))->setValue(40); // held to 28
    box->findChild<QDoubleSpinBox*>(QStringLiteral("edtAllowance"))->setValue(50);
    // The second choice, stored as "received".
    box->findChild<QComboBox*>(QStringLiteral("cmbAllowanceDirection"))->setCurrentIndex(1);
    // Calls the handler of the OK button directly; the dialog is never shown.
    dialog.btnOKClick();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(store.Saved.size(), std::size_t(1));
    const SettingsRecord& saved = store.Saved.back();
    QCOMPARE(saved.UsageRecord, std::optional<bool>(false));
    QCOMPARE(saved.BillingDay, std::optional<std::int32_t>(28));
    // 50 * 1073741824 = 53687091200. The test sets no units, so this also pins the ones the dialog
    // starts with.
    QCOMPARE(saved.Allowance,
             std::optional<std::string>("53687091200")); // 50 GB of 2^30 bytes (classic units)
    QCOMPARE(saved.AllowanceDirection, std::optional<std::string>("received"));
}

void TestUsageSettingsBox::everyTextIsWhole()
{
    FakeSettingsStore store; // in the dialog, with its font
    TSorvaneConfigForm dialog(store);
    auto& box = *dialog.findChild<UsageSettingsBox*>(QStringLiteral("grpUsage"));
    // Direct children only, otherwise the line edits inside the spin boxes would be counted too.
    const QList<QWidget*> controls = box.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // A control added to or removed from the box has to be counted here.
    QCOMPARE(controls.size(), 6);
    for (QWidget* control : controls) {
        auto* combo = qobject_cast<QComboBox*>(control);
        // A combo box is measured once per choice, any other control just once.
        for (int i = 0; i < (combo ? combo->count() : 1); ++i) {
            if (combo)
                combo->setCurrentIndex(i); // each choice in turn
            QVERIFY2(control->sizeHint().width() <= control->width(),
                     qPrintable(QStringLiteral("%1 needs %2 pixels, has %3")
                                    .arg(control->objectName())
                                    .arg(control->sizeHint().width())
                                    .arg(control->width())));
        }
        // right() is the last column inside the control. In a box 200 wide it may be 195 at most,
        // which leaves four columns free.
        QVERIFY2(control->geometry().right() < box.width() - 4, qPrintable(control->objectName()));
    }
}

void TestUsageSettingsBox::allowanceOfStoredTexts_data()
{
    QTest::addColumn<std::optional<std::string>>("bytes");
    QTest::addColumn<std::optional<std::string>>("direction");
    QTest::addColumn<Allowance>("allowance");
    using S = std::optional<std::string>;
    QTest::newRow("absent") << S() << S() << Allowance{};
    QTest::newRow("digits, sent") << S("123") << S("sent") << Allowance{123, AllowanceDirection::Sent};
    // The largest value that 64 bits hold must come through exactly.
    QTest::newRow("all 64 bits") << S("18446744073709551615") << S("received")
                                 << Allowance{UINT64_MAX, AllowanceDirection::Received};
    // One more than the row above. It gives no allowance at all, not one held to the maximum.
    QTest::newRow("too large") << S("18446744073709551616") << S("both") << Allowance{};
    // The whole text has to be a number; the leading 100 is not used.
    QTest::newRow("trailing text") << S("100 GB") << S() << Allowance{};
    QTest::newRow("negative") << S("-5") << S() << Allowance{};
    QTest::newRow("empty") << S("") << S("sent") << Allowance{0, AllowanceDirection::Sent};
}

void TestUsageSettingsBox::allowanceOfStoredTexts()
{
    QFETCH(std::optional<std::string>, bytes);
    QFETCH(std::optional<std::string>, direction);
    QFETCH(Allowance, allowance);
    QCOMPARE(AllowanceOf(bytes, direction), allowance);
}

QTEST_MAIN(TestUsageSettingsBox)
#include "TestUsageSettingsBox.moc"
