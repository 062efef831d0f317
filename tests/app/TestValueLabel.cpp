// SPDX-License-Identifier: GPL-3.0-or-later
// ValueLabel against a plain QLabel given the same text, font, alignment and size: the same size
// hints and the same pixels, for the texts it lays out itself and for those it leaves to QLabel.
#include "ValueLabel.h"

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QtTest/QTest>

#include <functional>

namespace {

QImage Drawn(QLabel& label)
{
    QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren); // the label alone, no window
    return image;
}

} // namespace

class TestValueLabel : public QObject
{
    Q_OBJECT

private slots:
    void sameAsALabel_data();
    void sameAsALabel();
    void followsANewTextAndFont();
    void movedAlongItsRowShowsWhatLiesBehind();
};

void TestValueLabel::sameAsALabel_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("align");
    QTest::addColumn<QSize>("size"); // invalid: the label's own size hint
    QTest::addColumn<bool>("enabled");
    const int right = Qt::AlignRight | Qt::AlignVCenter;
    const int left = Qt::AlignLeft | Qt::AlignVCenter;
    QTest::newRow("rate, right") << QString("2.0 kb/s (~1.0 kb/s)") << right << QSize() << true;
    QTest::newRow("large rate, right") << QString("123.45 MB/s (~98.76 MB/s)") << right << QSize() << true;
    QTest::newRow("address, left") << QString("10.0.0.7") << left << QSize() << true;
    QTest::newRow("status words") << QString("Connected, waiting for data") << right << QSize() << true;
    QTest::newRow("kerning pairs") << QString("AVATAR To WAVE 7.7 Ty") << right << QSize() << true;
    QTest::newRow("trailing spaces") << QString("1.5 kb/s   ") << right << QSize() << true;
    QTest::newRow("wider box") << QString("12.3 kb/s") << right << QSize(150, 23) << true;
    QTest::newRow("centred") << QString("12.3 kb/s") << int(Qt::AlignCenter) << QSize(150, 23) << true;
    QTest::newRow("bottom") << QString("12.3 kb/s") << int(Qt::AlignRight | Qt::AlignBottom) << QSize(150, 30)
                            << true;
    QTest::newRow("cut by a narrow box")
        << QString("a text wider than its box") << right << QSize(40, 12) << true;
    QTest::newRow("accents") << QString::fromUtf8("réseau coupé: ÉTÉ") << right << QSize() << true;
    QTest::newRow("disabled (the label's way)") << QString("2.0 kb/s") << right << QSize() << false;
    QTest::newRow("two lines (the label's way)") << QString("one\ntwo") << right << QSize() << true;
    QTest::newRow("tab (the label's way)") << QString("a\tb") << left << QSize() << true;
    QTest::newRow("rich text (the label's way)") << QString("<b>bold</b> 2.0") << right << QSize() << true;
    QTest::newRow("right to left (the label's way)")
        << QString::fromUtf8("שלום 12") << right << QSize() << true;
}

void TestValueLabel::sameAsALabel()
{
    QFETCH(QString, text);
    QFETCH(int, align);
    QFETCH(QSize, size);
    QFETCH(bool, enabled);
    QLabel label;
    ValueLabel value;
    for (QLabel* each : {&label, static_cast<QLabel*>(&value)}) {
        each->setText(text);
        each->setAlignment(Qt::Alignment(align));
        each->setEnabled(enabled);
    }
    QCOMPARE(value.sizeHint(), label.sizeHint());
    QCOMPARE(value.minimumSizeHint(), label.minimumSizeHint());
    for (QLabel* each : {&label, static_cast<QLabel*>(&value)})
        each->resize(size.isValid() ? size : label.sizeHint());
    const QImage drawn = Drawn(value);
    QCOMPARE(drawn, Drawn(label));
    QImage blank(drawn.size(), drawn.format());
    blank.fill(Qt::white);
    QVERIFY(drawn != blank); // some text was drawn
}

void TestValueLabel::followsANewTextAndFont()
{
    QLabel label;
    ValueLabel value;
    const auto sameAsLabel = [&] {
        QCOMPARE(value.sizeHint(), label.sizeHint());
        for (QLabel* each : {&label, static_cast<QLabel*>(&value)})
            each->resize(label.sizeHint());
        QCOMPARE(Drawn(value), Drawn(label));
    };
    for (QLabel* each : {&label, static_cast<QLabel*>(&value)}) {
        each->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        each->setText("1.0 kb/s");
    }
    sameAsLabel();
    for (QLabel* each : {&label, static_cast<QLabel*>(&value)})
        each->setText("1000.0 kb/s (~999.9 kb/s)");
    sameAsLabel();
    QFont big = value.font();
    big.setPointSize(big.pointSize() + 5);
    big.setBold(true);
    for (QLabel* each : {&label, static_cast<QLabel*>(&value)})
        each->setFont(big);
    sameAsLabel();
}

namespace {

/// As in the main window: a value held to its box's right edge, a caption on the left and a tag
/// that follows the value's left edge, shown or not; the value a ValueLabel or a plain QLabel.
struct Row
{
    explicit Row(QLabel* label)
        : Value(label)
    {
        Window.resize(320, 90);
        Box = new QGroupBox("Connection", &Window);
        Box->setGeometry(10, 5, 300, 80);
        auto* caption = new QLabel("Status:", Box);
        caption->move(8, 20);
        caption->adjustSize();
        Tag = new QLabel("TLS", Box);
        Value->setParent(Box);
        Value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }

    void Place(const QString& text, bool tagged)
    {
        Value->setText(text);
        const QSize size = Value->sizeHint(); // placed in one step, as the window does
        Value->setGeometry(QRect(QPoint(Box->width() - 11 - size.width(), 20), size));
        Tag->setVisible(tagged);
        Tag->adjustSize();
        Tag->move(Value->x() - 8 - Tag->width(), 20);
    }

    QImage Shown() const // what the partial repaints left on the screen
    {
        return Window.screen()->grabWindow(Window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }

    QWidget Window;
    QGroupBox* Box = nullptr;
    QLabel* Tag = nullptr;
    QLabel* Value = nullptr;
};

} // namespace

void TestValueLabel::movedAlongItsRowShowsWhatLiesBehind()
{
    Row value(new ValueLabel);
    Row label(new QLabel);
    const auto both = [&](const std::function<void(Row&)>& change) {
        change(value);
        change(label);
        QTest::qWait(50); // the picture is taken, and the changes drawn, from the event loop
        const QImage shown = value.Shown();
        QCOMPARE(shown.size(), label.Shown().size());
        QVERIFY(shown == label.Shown());
    };
    both([](Row& row) {
        row.Place("Connected", true);
        row.Window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row.Window));
    });
    // Over where the tag was, then where the tag was is the box again.
    both([](Row& row) { row.Place("Connected to a server with a longer name", true); });
    both([](Row& row) { row.Place("Up", true); });
    both([](Row& row) { row.Place("Up again, without the tag", false); });
    both([](Row& row) {
        row.Box->resize(280, 80); // its right edge moves under the row
        row.Place("Up", false);
    });
    both([](Row& row) {
        row.Box->move(20, 5);
        row.Place("Up, the box moved", false);
    });
    both([](Row& row) {
        QPalette palette = row.Box->palette();
        palette.setColor(QPalette::Window, QColor(200, 230, 200));
        row.Box->setAutoFillBackground(true);
        row.Box->setPalette(palette);
        row.Place("Up, on green", false);
    });
}

QTEST_MAIN(TestValueLabel)
#include "TestValueLabel.moc"
