// SPDX-License-Identifier: GPL-3.0-or-later
#include "LineSplitter.h"

#include "Printing.h"

#include <QtTest/QTest>

#include <string>
#include <vector>

namespace {

/// Feeds the pieces one after the other and collects the lines; stops at the first non-Done result.
LineSplitter::FeedResult FeedAll(LineSplitter& splitter, const std::vector<std::string>& pieces,
                                 std::vector<std::string>& lines)
{
    // One splitter takes all the pieces, so a line begun in one piece can end in a later one.
    // Pieces after a result other than Done are not fed.
    for (const std::string& piece : pieces) {
        auto result = splitter.Feed(piece, [&](std::string_view line) {
            // Copies the line out of the view handed to the callback; returning true asks for the
            // next line.
            lines.emplace_back(line);
            return true;
        });
        if (result != LineSplitter::FeedResult::Done)
            return result;
    }
    return LineSplitter::FeedResult::Done;
}

/// The lines as one printable text, so a failed comparison shows them.
std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    // The brackets keep the borders visible: two lines give "[a][b]", one line "[ab]".
    for (const std::string& line : lines)
        text += "[" + line + "]";
    return text;
}

} // namespace

// Feeds text to a splitter in chosen pieces and compares the lines that come out, the bytes still
// held back and the result. Done and Stopped leave the splitter usable, while Overflow is final,
// and the last two tests pin down that difference.
class TestLineSplitter : public QObject
{
    Q_OBJECT

private slots:
    void splitsOnEveryLineEnd_data();
    void splitsOnEveryLineEnd();
    void lineLengthIsLimited_data();
    void lineLengthIsLimited();
    void overflowRefusesLaterInput();
    void stopDropsTheRestOfTheInput();
};

void TestLineSplitter::splitsOnEveryLineEnd_data()
{
    QTest::addColumn<std::vector<std::string>>("pieces");
    QTest::addColumn<std::vector<std::string>>("lines");
    QTest::addColumn<std::size_t>("pending");

    using Texts = std::vector<std::string>;
    QTest::newRow("LF") << Texts{"PASS pw\nITF eth0\n"} << Texts{"PASS pw", "ITF eth0"} << std::size_t{0};
    QTest::newRow("CR") << Texts{"PASS pw\rITF eth0\r"} << Texts{"PASS pw", "ITF eth0"} << std::size_t{0};
    QTest::newRow("CR LF") << Texts{"PASS pw\r\nITF eth0\r\n"} << Texts{"PASS pw", "ITF eth0"}
                           << std::size_t{0};
    // The CR already ends the line. The LF that opens the next piece then ends an empty line,
    // which is skipped, so no line is reported twice.
    QTest::newRow("CR LF split between reads")
        << Texts{"PASS pw\r", "\nITF eth0\r", "\n"} << Texts{"PASS pw", "ITF eth0"} << std::size_t{0};
    QTest::newRow("line split in pieces")
        << Texts{"PA", "SS ", "pw", "\r\n"} << Texts{"PASS pw"} << std::size_t{0};
    QTest::newRow("empty lines skipped")
        << Texts{"\r\n\n\r\rPASS pw\n\n"} << Texts{"PASS pw"} << std::size_t{0};
    // "ITF et" has no line end yet: it is not reported, and its 6 bytes count as pending.
    QTest::newRow("unfinished tail waits") << Texts{"PASS pw\nITF et"} << Texts{"PASS pw"} << std::size_t{6};
    // The explicit lengths 4 and 3 are needed because a string built from the bare literal would
    // stop at the NUL.
    QTest::newRow("NUL bytes kept") << Texts{std::string("a\0b\n", 4)} << Texts{std::string("a\0b", 3)}
                                    << std::size_t{0};
}

void TestLineSplitter::splitsOnEveryLineEnd()
{
    QFETCH(std::vector<std::string>, pieces);
    QFETCH(std::vector<std::string>, lines);
    QFETCH(std::size_t, pending);

    LineSplitter splitter;
    std::vector<std::string> seen;
    QCOMPARE(FeedAll(splitter, pieces, seen), LineSplitter::FeedResult::Done);
    QCOMPARE(Join(seen), Join(lines));
    QCOMPARE(splitter.PendingBytes(), pending);
}

void TestLineSplitter::lineLengthIsLimited_data()
{
    QTest::addColumn<std::vector<std::string>>("pieces");
    QTest::addColumn<bool>("overflow");
    QTest::addColumn<std::size_t>("linesSeen");

    using Texts = std::vector<std::string>;
    const std::string longest(LineSplitter::MaxLine, 'x');
    const std::string tooLong(LineSplitter::MaxLine + 1, 'x');
    QTest::newRow("1024 bytes and LF") << Texts{longest + "\n"} << false << std::size_t{1};
    // Line end bytes do not count towards the limit, so 1024 bytes followed by CR LF still pass.
    QTest::newRow("1024 bytes and CR LF") << Texts{longest + "\r\n"} << false << std::size_t{1};
    // A full buffer is no overflow by itself, since the next byte may be the line end.
    QTest::newRow("1024 bytes, no line end yet") << Texts{longest} << false << std::size_t{0};
    QTest::newRow("1024 bytes in pieces")
        << Texts{longest.substr(0, 1000), longest.substr(1000), "\n"} << false << std::size_t{1};
    // The short line before the long one is still delivered, hence one line seen together with the
    // overflow.
    QTest::newRow("1025 bytes with line end") << Texts{"ok\n" + tooLong + "\n"} << true << std::size_t{1};
    QTest::newRow("1025 bytes without line end") << Texts{tooLong} << true << std::size_t{0};
    // 600 and 424 bytes fill the limit exactly, and the single "x" in the third piece exceeds it.
    // The limit applies to the line, not to a piece.
    QTest::newRow("1025 bytes in pieces")
        << Texts{longest.substr(0, 600), longest.substr(600), "x"} << true << std::size_t{0};
    // Four pieces of 256 bytes make 1024; the fifth overflows, and FeedAll stops there.
    QTest::newRow("endless stream") << Texts(100, std::string(256, 'y')) << true << std::size_t{0};
}

void TestLineSplitter::lineLengthIsLimited()
{
    QFETCH(std::vector<std::string>, pieces);
    QFETCH(bool, overflow);
    QFETCH(std::size_t, linesSeen);

    LineSplitter splitter;
    std::vector<std::string> seen;
    auto result = FeedAll(splitter, pieces, seen);
    QCOMPARE(result == LineSplitter::FeedResult::Overflow, overflow);
    QCOMPARE(seen.size(), linesSeen);
    // Holds for every row, overflowing or not: the splitter never reports more held bytes than one
    // line may have.
    QVERIFY(splitter.PendingBytes() <= LineSplitter::MaxLine);
    for (const std::string& line : seen)
        QVERIFY(line.size() <= LineSplitter::MaxLine);
}

void TestLineSplitter::overflowRefusesLaterInput()
{
    LineSplitter splitter;
    std::vector<std::string> seen;
    QCOMPARE(FeedAll(splitter, {std::string(LineSplitter::MaxLine + 1, 'z')}, seen),
             LineSplitter::FeedResult::Overflow);
    QCOMPARE(splitter.PendingBytes(), std::size_t{0}); // the long line is released, not kept
    // Even a line end followed by a good line does not bring the splitter back after an overflow.
    QCOMPARE(FeedAll(splitter, {"\nPASS pw\n"}, seen), LineSplitter::FeedResult::Overflow);
    QVERIFY(seen.empty());
}

void TestLineSplitter::stopDropsTheRestOfTheInput()
{
    LineSplitter splitter;
    std::vector<std::string> seen;
    // Returning false stops the splitter after this line, so "PASS right" is never passed to the
    // callback.
    auto result = splitter.Feed("PASS wrong\nPASS right\n", [&](std::string_view line) {
        seen.emplace_back(line);
        return false;
    });
    QCOMPARE(result, LineSplitter::FeedResult::Stopped);
    QCOMPARE(Join(seen), std::string("[PASS wrong]"));

    // The bytes not taken can be asked for, to be fed later; a CR LF counts as two line ends.
    LineSplitter held;
    std::string_view rest;
    // The CR ends "PASS pw" and the callback stops there, so rest begins with the LF. It is a view
    // into the fed text, here a literal that outlives the call.
    result = held.Feed(
        "PASS pw\r\nNITF eth0\r\nx", [](std::string_view) { return false; }, &rest);
    QCOMPARE(result, LineSplitter::FeedResult::Stopped);
    QCOMPARE(std::string(rest), std::string("\nNITF eth0\r\nx"));
    seen.clear();
    // After a stop the same splitter accepts input again. The leading LF gives an empty line that
    // is skipped, and the final "x" stays pending.
    QCOMPARE(FeedAll(held, {std::string(rest)}, seen), LineSplitter::FeedResult::Done);
    QCOMPARE(Join(seen), std::string("[NITF eth0]"));
    QCOMPARE(held.PendingBytes(), std::size_t{1});
}

QTEST_APPLESS_MAIN(TestLineSplitter)
#include "TestLineSplitter.moc"
