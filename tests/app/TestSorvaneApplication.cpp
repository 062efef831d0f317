// SPDX-License-Identifier: GPL-3.0-or-later
#include "SorvaneApplication.h"

#include <QtTest/QTest>

#include <stdexcept>

namespace {

/// Throws from its event handler, as a failing handler of the program would.
class Throwing : public QObject
{
public:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::User)
            throw std::runtime_error("Invalid data type for 'Port'");
        return QObject::event(event);
    }
};

} // namespace

class TestSorvaneApplication : public QObject
{
    Q_OBJECT

private slots:
    void handlerErrorIsShownAndProgramGoesOn();
};

void TestSorvaneApplication::handlerErrorIsShownAndProgramGoesOn()
{
    auto* app = static_cast<SorvaneApplication*>(QCoreApplication::instance());
    QStringList shown;
    app->ErrorHandler = [&shown](const QString& message) { shown << message; };
    Throwing target;
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    QCOMPARE(shown, QStringList({"Invalid data type for 'Port'", "Invalid data type for 'Port'"}));
    app->ErrorHandler = nullptr;
}

int main(int argc, char** argv)
{
    SorvaneApplication app(argc, argv);
    TestSorvaneApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestSorvaneApplication.moc"
