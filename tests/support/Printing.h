// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtTest/QTest>

#include <string>

// Lets QCOMPARE print std::string values on failure.
inline char* toString(const std::string& text)
{
    return QTest::toString(QString::fromStdString(text));
}
