// SPDX-License-Identifier: GPL-3.0-or-later
#include "ErrorBox.h"

#include "BringBack.h"

#include <QGuiApplication>
#include <QScreen>

ErrorBox::ErrorBox(QWidget* owner)
    : QObject(owner)
    , FOwner(owner)
{}

void ErrorBox::Show(const QString& text)
{
    if (IsOpen()) {
        FBox->setText(text);
        return;
    }
    if (FBox)
        FBox->deleteLater(); // closed but not yet deleted
    // The owner's window must exist for the box to be its transient: the window manager then keeps
    // the box above it, also when a hidden owner is shown later.
    FOwner->window()->winId();
    FBox = new QMessageBox(QMessageBox::Critical, QStringLiteral("Sorvane"), text, QMessageBox::Ok, FOwner);
    FBox->setObjectName(QStringLiteral("ErrorBox"));
    FBox->setAttribute(Qt::WA_DeleteOnClose);
    FBox->setWindowModality(Qt::WindowModal); // the tray icon keeps answering: the way back to the box
    KeepAboveOwner(FBox);                     // not under a window in the compact view
    // A hidden owner (the main window starts in the tray) has no place to centre on: the box would
    // open in a corner of the screen, so it is centred on the screen. OwnerShown moves it later.
    const bool onScreen = !FOwner->window()->isVisible();
    if (onScreen) {
        FBox->adjustSize(); // near its size: the box is placed before it is mapped
        CentreOnScreen();
    }
    FBox->show();
    if (onScreen)
        CentreOnScreen(); // the box takes its final size as it is shown
}

void ErrorBox::CentreOnScreen()
{
    QScreen* screen = FOwner->window()->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = FBox->frameGeometry(); // the title bar counts, once the window manager has added it
    frame.moveCenter(screen->availableGeometry().center());
    FBox->move(frame.topLeft());
}

void ErrorBox::OwnerShown()
{
    if (!IsOpen())
        return;
    const QRect owner = FOwner->window()->frameGeometry();
    FBox->move(owner.center() - FBox->rect().center());
    FBox->raise();
}
