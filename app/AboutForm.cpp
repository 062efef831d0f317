// SPDX-License-Identifier: GPL-3.0-or-later
#include "AboutForm.h"

#include "FormFont.h"

#include <Version.h>

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace {

// Builds the About dialog as a fixed-size window of absolutely placed labels, a sunken frame and
// one close button. The constructor makes every child with the dialog as its parent, so Qt deletes
// them along with it. Text makes the plain labels, while the title is built apart because it needs
// its own font before it is measured. A click on the button ends in accept(), and keyPressEvent
// keeps Escape from closing the dialog.
QLabel* Text(QWidget* parent, const char* name, int left, int top, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->move(left, top);
    label->adjustSize();
    return label;
}

} // namespace

TAboutForm::TAboutForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About Sorvane"));
    // Set before the labels are made: they inherit this font, and Text sizes each one by it at
    // once.
    setFont(FormFont());
    setFixedSize(316, 208);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setGeometry(4, 4, 309, 165);
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    QFont titleFont(QStringLiteral("Arial"));
    titleFont.setBold(true);
    titleFont.setPixelSize(19);
    // The version is passed with its length, so its data needs no terminating zero.
    Label1 = new QLabel(QStringLiteral("Sorvane ") +
                            QString::fromUtf8(Version::Release.data(), Version::Release.size()),
                        this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(titleFont);
    Label1->move(12, 12);
    // Measured after setFont, or the label would keep a size worked out for the dialog's font.
    Label1->adjustSize();

    Label5 = Text(this, "Label5", 14, 48, QStringLiteral("Base GUI by "));
    Label2 = Text(this, "Label2", 20, 64, QStringLiteral("the Sorvane authors"));
    Label3 = Text(this, "Label3", 20, 76, QStringLiteral("Contact: see the README"));
    Label4 = Text(this, "Label4", 20, 88, QStringLiteral("Home page: see the README"));
    Label6 = Text(this, "Label6", 16, 112, QStringLiteral("GUI Changes and Core Changes for IP and Co by"));
    Label7 = Text(this, "Label7", 24, 128, QStringLiteral("the Sorvane authors"));
    Label8 = Text(this, "Label8", 24, 144, QStringLiteral("Contributors: listed in the README"));

    btnClose = new QPushButton(QStringLiteral("&Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setGeometry(117, 176, 75, 25);
    btnClose->setDefault(false);
    btnClose->setAutoDefault(true); // Enter presses it while it has the focus
    btnClose->setFocus();
    connect(btnClose, &QPushButton::clicked, this, &TAboutForm::btnCloseClick);
}

void TAboutForm::btnCloseClick()
{
    accept();
}

void TAboutForm::keyPressEvent(QKeyEvent* event)
{
    // QDialog would answer Escape with reject(). Other keys still go to the base class.
    if (event->key() == Qt::Key_Escape) {
        event->accept(); // the close button is no cancel button
        return;
    }
    QDialog::keyPressEvent(event);
}
