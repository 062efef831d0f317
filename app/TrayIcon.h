#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <string>

/// The notification-area icon `tiSV`: shown while it is active and its image is not empty. Its hint
/// shows the text before the first "|", cut to 63 characters, each carriage return starting a new
/// line. Left and right clicks, double clicks included, raise Click; the middle button does nothing.
/// There is no context menu.
class TTrayIcon : public QObject
{
    Q_OBJECT

public:
    explicit TTrayIcon(QObject* parent = nullptr);

    void SetActive(bool active);
    bool Active() const { return FActive; }
    /// True while the icon is on the desktop (or would be, on a desktop without a tray).
    bool Shown() const { return FTray->isVisible(); }

    /// A new image is shown at once while the icon is active. The icon keeps its own copy.
    void SetIcon(const QImage& image);
    const QImage& Icon() const { return FImage; }

    /// The desktop is told only when the shown text changes.
    void SetHint(const std::string& hint);
    /// The text the desktop shows as the hint.
    QString Hint() const { return FTray->toolTip(); }

signals:
    void Click();

private:
    void trayActivated(QSystemTrayIcon::ActivationReason reason);
    void UpdateVisibility();

    QSystemTrayIcon* FTray;
    QImage FImage;
    bool FActive = false;
};
