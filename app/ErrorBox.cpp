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
    FBox = new QMessageBox(QMessageBox::Critical, QStringLiteral("Sorvane"), text, QMessageBox::Ok, FOwner);
    FBox->setObjectName(QStringLiteral("ErrorBox"));
    FBox->setAttribute(Qt::WA_DeleteOnClose);
    FBox->setWindowModality(Qt::ApplicationModal);
    FBox->show();
}
