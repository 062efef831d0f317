// SPDX-License-Identifier: GPL-3.0-or-later
#include "Password.h"

#include "Printing.h"

#include <QtTest/QTest>

#include <string>

// Checks the password helpers in three table-driven tests: comparing an attempt with the secret,
// cutting the line end off file text, and telling whether a password can be used. Qt Test runs
// each test slot once per row of the slot that has the same name plus _data. The rows carry
// std::string, so blanks, high bytes and NULs reach the helpers unchanged. No event loop or
// application object is needed.
class TestPassword : public QObject
{
    Q_OBJECT

private slots:
    void comparesWholePassword_data();
    void comparesWholePassword();
    void fileTextLosesOneLineEnd_data();
    void fileTextLosesOneLineEnd();
    void unusablePasswords_data();
    void unusablePasswords();
};

void TestPassword::comparesWholePassword_data()
{
    QTest::addColumn<std::string>("attempt");
    QTest::addColumn<std::string>("secret");
    QTest::addColumn<bool>("equal");

    QTest::newRow("same") << std::string("s3cr3t pw") << std::string("s3cr3t pw") << true;
    QTest::newRow("one byte differs") << std::string("s3cr3t pv") << std::string("s3cr3t pw") << false;
    QTest::newRow("first byte differs") << std::string("S3cr3t pw") << std::string("s3cr3t pw") << false;
    QTest::newRow("prefix of the secret") << std::string("s3cr3t") << std::string("s3cr3t pw") << false;
    QTest::newRow("secret plus more") << std::string("s3cr3t pw ") << std::string("s3cr3t pw") << false;
    // Compared by position modulo the secret's length, "abab" would show no difference from "ab",
    // so the lengths have to count too.
    QTest::newRow("secret twice") << std::string("abab") << std::string("ab") << false;
    QTest::newRow("empty attempt") << std::string() << std::string("pw") << false;
    // Length and bytes agree here, yet the answer must be false: an empty secret lets nobody in.
    QTest::newRow("empty secret never matches") << std::string() << std::string() << false;
    QTest::newRow("bytes above 127") << std::string("p\xe4ss") << std::string("p\xe4ss") << true;
    // 0xe4 without its top bit is 0x64, the letter d, so a comparison that drops the eighth bit
    // would call these equal.
    QTest::newRow("high bit differs") << std::string("p\xe4ss") << std::string("pdss") << false;
    // The explicit length keeps the bytes after the NUL. Built from the bare literal, both strings
    // would end up as "a" and compare equal.
    QTest::newRow("NUL inside") << std::string("a\0b", 3) << std::string("a\0c", 3) << false;
}

void TestPassword::comparesWholePassword()
{
    QFETCH(std::string, attempt);
    QFETCH(std::string, secret);
    QFETCH(bool, equal);
    QCOMPARE(Password::ConstantTimeEquals(attempt, secret), equal);
}

void TestPassword::fileTextLosesOneLineEnd_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("password");

    QTest::newRow("no line end") << std::string("secret") << std::string("secret");
    QTest::newRow("LF") << std::string("secret\n") << std::string("secret");
    QTest::newRow("CR LF") << std::string("secret\r\n") << std::string("secret");
    QTest::newRow("two LF, one goes") << std::string("secret\n\n") << std::string("secret\n");
    QTest::newRow("blanks belong to it") << std::string(" secret \n") << std::string(" secret ");
    // A CR counts as part of a line end just in front of an LF. The password kept here is one that
    // the "trailing CR" row below declares unusable.
    QTest::newRow("lone CR stays") << std::string("secret\r") << std::string("secret\r");
}

void TestPassword::fileTextLosesOneLineEnd()
{
    QFETCH(std::string, text);
    QFETCH(std::string, password);
    QCOMPARE(Password::FromFileText(text), password);
}

void TestPassword::unusablePasswords_data()
{
    QTest::addColumn<std::string>("password");
    QTest::addColumn<bool>("usable");

    QTest::newRow("ordinary") << std::string("correct horse") << true;
    QTest::newRow("empty") << std::string() << false;
    QTest::newRow("inner LF") << std::string("two\nlines") << false;
    QTest::newRow("trailing CR") << std::string("secret\r") << false;
}

void TestPassword::unusablePasswords()
{
    QFETCH(std::string, password);
    QFETCH(bool, usable);
    // Problem returns a text, and an empty text means the password is usable.
    QCOMPARE(Password::Problem(password).empty(), usable);
}

QTEST_APPLESS_MAIN(TestPassword)
#include "TestPassword.moc"
