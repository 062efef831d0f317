#include "ErrorBox.h"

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
    FBox->setWindowModality(Qt::ApplicationModal);
    FBox->show();
}

void ErrorBox::OwnerShown()
{
    if (!IsOpen())
        return;
    const QRect owner = FOwner->window()->frameGeometry();
    FBox->move(owner.center() - FBox->rect().center());
    FBox->raise();
}
