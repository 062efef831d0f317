// SPDX-License-Identifier: GPL-3.0-or-later
#include "InterfaceTable.h"

#include "InterfaceReader.h"
#include "Printing.h"

#include <QTemporaryDir>
#include <QtTest/QTest>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// The two heading lines of the kernel's table. Neither contains a colon, so neither can be taken
// for an interface line, and a text of only these lines must fail to parse.
const std::string Header =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
    "errs drop fifo colls carrier compressed\n";

// Builds a line with all 16 counters: received bytes are the first and sent bytes the ninth.
// Line("eth0", 10, 20) gives "eth0: 10 1 0 0 0 0 0 0 20 1 0 0 0 0 0 0".
std::string Line(const std::string& name, std::uint64_t rx, std::uint64_t tx)
{
    return name + ": " + std::to_string(rx) + " 1 0 0 0 0 0 0 " + std::to_string(tx) + " 1 0 0 0 0 0 0\n";
}

/// Lines of the interfaces "vethN" for N from first to before end, each with N received and 2N
/// sent bytes.
std::string Interfaces(int first, int end)
{
    std::string text;
    for (int i = first; i < end; ++i)
        text += Line("veth" + std::to_string(i), std::uint64_t(i), 2 * std::uint64_t(i));
    return text;
}

/// Writes text to path by writing another file and renaming it over path.
bool Replace(const std::string& path, const std::string& text)
{
    // The rename makes path name a different file, while a descriptor opened earlier still refers
    // to the old one. The new file has to be opened for writing, so one descriptor must be free
    // when this is called.
    const std::string fresh = path + ".new";
    FILE* file = std::fopen(fresh.c_str(), "w");
    if (!file)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // as well, since buffered bytes may only reach the file here.
    ok = std::fclose(file) == 0 && ok;
    return ok && std::rename(fresh.c_str(), path.c_str()) == 0;
}

/// Lowers the descriptor limit to 128 and opens /dev/null until no descriptor is left; the
/// destructor gives them back and restores the limit.
struct NoDescriptorsLeft
{
    NoDescriptorsLeft()
    {
        ::getrlimit(RLIMIT_NOFILE, &Saved);
        rlimit low = Saved;
        // Only the soft limit is lowered, and never raised if it was below 128 already. The hard
        // limit stays as it was, which lets the destructor restore the soft one without
        // privileges.
        low.rlim_cur = std::min<rlim_t>(Saved.rlim_cur, 128);
        ::setrlimit(RLIMIT_NOFILE, &low);
        // Each open takes one more descriptor until the limit makes it fail with a negative
        // result, which ends the loop.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            Taken.push_back(fd);
    }
    ~NoDescriptorsLeft()
    {
        for (int fd : Taken)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &Saved);
    }
    // Descriptors owned by this object. Code that closes one early must also remove it from here,
    // or the destructor would close that number a second time, when it may belong to another file.
    std::vector<int> Taken;
    rlimit Saved{};
};

} // namespace

// Tests run from parsing a whole text, through single odd lines, names and the address list, to
// feeding a large text in pieces and finally a reader working on a real file. The parsing tests
// need no files; the last one replaces, rewrites and removes a temporary file while descriptors
// are scarce.
class TestInterfaceTable : public QObject
{
    Q_OBJECT

private slots:
    void parsesKernelLayout();
    void parsesCountersOfOneLine_data();
    void parsesCountersOfOneLine();
    void namesAreExact();
    void textWithoutInterfacesFails_data();
    void textWithoutInterfacesFails();
    void addressListSetsFirstEntryPerName();
    void readsInPiecesOfAnySize_data();
    void readsInPiecesOfAnySize();
    void readerKeepsItsFileWhenDescriptorsRunOut();
};

void TestInterfaceTable::parsesKernelLayout()
{
    // Combines padded columns, a counter at the 64-bit maximum, one just past 32 bits (4294967296
    // is 2 to the power 32), and a last line without a line end.
    std::string text =
        Header + "    lo: 8391622   60466    0    0    0     0          0         0  8391622   60466    0  "
                 "  0    0     0       0          0\n"
                 "  eth0: 18446744073709551615 1 0 0 0 0 0 0 4294967296 2 0 0 0 0 0 0\n"
                 "wlp2s0: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0";
    InterfaceTable table;
    // An entry from an earlier reading: parsing must replace the contents of the table, not add to
    // them, so the size below is 3 and "stale" is gone.
    table.Interfaces.push_back({"stale", 1, 1, "1.2.3.4"});
    QVERIFY(ParseNetDev(text, table));
    QCOMPARE(table.Interfaces.size(), std::size_t{3});
    QCOMPARE(table.Interfaces[0].Name, std::string("lo"));
    QCOMPARE(table.Interfaces[0].RxBytes, std::uint64_t{8391622});
    QCOMPARE(table.Interfaces[0].TxBytes, std::uint64_t{8391622});
    QCOMPARE(table.Interfaces[1].Name, std::string("eth0"));
    QCOMPARE(table.Interfaces[1].RxBytes, std::uint64_t{18446744073709551615u}); // full 64 bits, no wrap
    QCOMPARE(table.Interfaces[1].TxBytes, std::uint64_t{4294967296});
    QCOMPARE(table.Interfaces[2].Name, std::string("wlp2s0")); // last line without a line end
    QCOMPARE(table.Interfaces[1].Address, std::string("0.0.0.0"));
    QVERIFY(table.Find("stale") == nullptr);
}

void TestInterfaceTable::parsesCountersOfOneLine_data()
{
    QTest::addColumn<std::string>("line");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<std::uint64_t>("rx");
    QTest::addColumn<std::uint64_t>("tx");

    // The name is found without the blanks around it, and runs of blanks and tabs count as one
    // separator: 11 is the first field and 99 the ninth.
    QTest::newRow("blanks and tabs") << std::string("\t eth0 :\t11  2 3 4 5 6 7 8\t99 1 2 3 4 5 6 7 \r")
                                     << true << std::uint64_t{11} << std::uint64_t{99};
    QTest::newRow("counter glued to the colon")
        << std::string("eth0:123456789012 2 3 4 5 6 7 8 42 0 0 0 0 0 0 0") << true
        << std::uint64_t{123456789012} << std::uint64_t{42};
    // Sent bytes are the ninth field, so a line may end there. With eight fields, as in the next
    // row, there is nothing to take them from.
    QTest::newRow("nine fields suffice")
        << std::string("eth0: 1 2 3 4 5 6 7 8 9") << true << std::uint64_t{1} << std::uint64_t{9};
    // For refused lines rx and tx are fillers; the test compares them only when eth0 was found.
    QTest::newRow("eight fields") << std::string("eth0: 1 2 3 4 5 6 7 8") << false << std::uint64_t{0}
                                  << std::uint64_t{0};
    QTest::newRow("negative field") << std::string("eth0: -1 2 3 4 5 6 7 8 9") << false << std::uint64_t{0}
                                    << std::uint64_t{0};
    QTest::newRow("letters in a field")
        << std::string("eth0: 1 2 3 4 5 6 7 8 9x") << false << std::uint64_t{0} << std::uint64_t{0};
    // 18446744073709551616 is one more than 64 bits can hold; the line is refused instead of
    // storing a wrapped or capped value.
    QTest::newRow("beyond 64 bits") << std::string("eth0: 18446744073709551616 2 3 4 5 6 7 8 9") << false
                                    << std::uint64_t{0} << std::uint64_t{0};
    QTest::newRow("no name") << std::string(" : 1 2 3 4 5 6 7 8 9") << false << std::uint64_t{0}
                             << std::uint64_t{0};
}

void TestInterfaceTable::parsesCountersOfOneLine()
{
    QFETCH(std::string, line);
    QFETCH(bool, accepted);
    QFETCH(std::uint64_t, rx);
    QFETCH(std::uint64_t, tx);

    InterfaceTable table;
    // The good lo line behind the tested one makes ParseNetDev succeed even when the tested line
    // is refused, so acceptance is judged by looking up eth0.
    std::string text = Header + line + "\nlo: 5 0 0 0 0 0 0 0 6 0 0 0 0 0 0 0\n";
    QVERIFY(ParseNetDev(text, table));
    const InterfaceState* eth0 = table.Find("eth0");
    QCOMPARE(eth0 != nullptr, accepted);
    if (eth0) {
        QCOMPARE(eth0->RxBytes, rx);
        QCOMPARE(eth0->TxBytes, tx);
    }
    // A bad line never disturbs the next one.
    QVERIFY(table.Find("lo") != nullptr);
    QCOMPARE(table.Find("lo")->TxBytes, std::uint64_t{6});
}

void TestInterfaceTable::namesAreExact()
{
    InterfaceTable table;
    QVERIFY(ParseNetDev(Header + "eth0: 1 0 0 0 0 0 0 0 2 0 0 0 0 0 0 0\n", table));
    QVERIFY(table.Find("eth0") != nullptr);
    // Covers other case, a prefix, surrounding blanks, a longer name, the empty name and a
    // trailing colon. The second macro argument prints the name that matched by mistake.
    for (const char* other : {"ETH0", "eth", "eth0 ", " eth0", "eth00", "", "eth0:"})
        QVERIFY2(table.Find(other) == nullptr, other);
}

void TestInterfaceTable::textWithoutInterfacesFails_data()
{
    QTest::addColumn<std::string>("text");
    QTest::newRow("empty") << std::string();
    QTest::newRow("headers only") << Header;
    // The cut falls inside the first heading line, so this text has no line end at all.
    QTest::newRow("half a file") << Header.substr(0, 40);
}

void TestInterfaceTable::textWithoutInterfacesFails()
{
    QFETCH(std::string, text);
    InterfaceTable table;
    // Without a single interface the parse reports failure, so a caller can tell an unusable text
    // from a reading.
    QVERIFY(!ParseNetDev(text, table));
    QVERIFY(table.Interfaces.empty());
}

void TestInterfaceTable::addressListSetsFirstEntryPerName()
{
    InterfaceTable table;
    QVERIFY(ParseNetDev(Header + "lo: 0 0 0 0 0 0 0 0 0\neth0: 0 0 0 0 0 0 0 0 0\nwg0: 0 0 0 0 0 0 0 0 0\n",
                        table));
    // Mixes a comment, an empty line, a CR LF ending, leading blanks and a tab as separator. For
    // eth0 the first address stays, although another follows.
    ApplyAddressList("# name address\n"
                     "\n"
                     "eth0 192.168.1.20\r\n"
                     "eth0 10.0.0.1\n"
                     "  lo\t127.0.0.1  \n"
                     "wg0\n"
                     "ghost 10.9.9.9\n",
                     table);
    QCOMPARE(table.Find("eth0")->Address, std::string("192.168.1.20"));
    QCOMPARE(table.Find("lo")->Address, std::string("127.0.0.1"));
    QCOMPARE(table.Find("wg0")->Address, std::string("0.0.0.0")); // listed without an address
    QVERIFY(table.Find("ghost") == nullptr);                      // the list never adds interfaces
}

void TestInterfaceTable::readsInPiecesOfAnySize_data()
{
    QTest::addColumn<int>("piece");
    QTest::newRow("byte by byte") << 1;
    QTest::newRow("7 bytes") << 7;
    QTest::newRow("16 KiB, as the reader reads") << 16384;
    QTest::newRow("whole") << 0;
}

void TestInterfaceTable::readsInPiecesOfAnySize()
{
    QFETCH(int, piece);

    // Tens of thousands of interfaces (several MiB), and lines that are not the kernel's: one far
    // too long (skipped whole, however it is cut), one without a line end at the very end.
    const int count = piece == 1 ? 2000 : 50000;
    // The overlong line sits in the middle, so the second half shows that parsing picks up again
    // after it. The final line has just nine fields and no line end, which leaves it to Finish to
    // complete it.
    const std::string text = Header + Interfaces(0, count / 2) + "junk: " + std::string(5000, '7') + "\n" +
                             Interfaces(count / 2, count) + "last: 5 0 0 0 0 0 0 0 6";
    InterfaceTable table;
    table.Interfaces.push_back({"stale", 1, 1, "1.2.3.4"});
    NetDevParser parser(table);
    const std::size_t step = piece == 0 ? text.size() : std::size_t(piece);
    // substr shortens the last piece to what is left, so the text length need not be a multiple of
    // step.
    for (std::size_t at = 0; at < text.size(); at += step)
        parser.Feed(std::string_view(text).substr(at, step));
    QVERIFY(parser.Finish());

    // All vethN plus "last"; the overlong line and the stale entry add nothing.
    QCOMPARE(table.Interfaces.size(), std::size_t(count + 1));
    QVERIFY(table.Find("stale") == nullptr);
    QVERIFY(table.Find("junk") == nullptr);
    // Checks the first two, the two on either side of the overlong line, and the last one.
    for (int i : {0, 1, count / 2 - 1, count / 2, count - 1}) {
        const InterfaceState* state = table.Find("veth" + std::to_string(i));
        QVERIFY2(state, qPrintable(QString::number(i)));
        QCOMPARE(state->RxBytes, std::uint64_t(i));
        QCOMPARE(state->TxBytes, 2 * std::uint64_t(i));
    }
    QCOMPARE(table.Find("last")->TxBytes, std::uint64_t{6});

    // The place of the last reading is tried first; a wrong hint still finds the name.
    const std::string probe = "veth" + std::to_string(count / 3);
    // Find with a hint also writes the index where it found the name. Entries keep the order of
    // the text, so for 50000 interfaces veth16666 is at index 16666.
    std::size_t hint = 0;
    QVERIFY(table.Find(probe, hint) == table.Find(probe));
    QCOMPARE(hint, std::size_t(count / 3));
    QCOMPARE(table.Find(probe, hint)->RxBytes, std::uint64_t(count / 3));
    // A valid index that belongs to another interface, veth7: the name has to be compared, and the
    // hint corrected.
    hint = 7;
    QVERIFY(table.Find(probe, hint) == table.Find(probe));
    QCOMPARE(hint, std::size_t(count / 3));
}

void TestInterfaceTable::readerKeepsItsFileWhenDescriptorsRunOut()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("net-dev")).toStdString();
    QVERIFY(Replace(path, Header + Line("eth0", 1, 2)));
    InterfaceReader reader(path, InterfaceReader::AddressSource::None);
    InterfaceTable table;
    // This first reading must come before the descriptors run out, because it is what leaves the
    // reader with an open file.
    QVERIFY(reader.Read(table));
    QCOMPARE(table.Find("eth0")->RxBytes, std::uint64_t{1});

    {
        NoDescriptorsLeft exhausted;
        QVERIFY(!exhausted.Taken.empty());
        // Counters that change in the same file are read from the descriptor kept open.
        ::close(exhausted.Taken.back());
        exhausted.Taken.pop_back();
        // "r+" rewrites the same file without emptying it. The new text is two bytes longer than
        // the old, so nothing of the old one remains behind it.
        FILE* file = std::fopen(path.c_str(), "r+"); // takes the one descriptor given back
        QVERIFY(file);
        const std::string changed = Header + Line("eth0", 10, 20);
        QCOMPARE(std::fwrite(changed.data(), 1, changed.size(), file), changed.size());
        std::fclose(file);
        // Takes back the descriptor that fclose released. The failing open two lines below proves
        // that none is free for the reader.
        exhausted.Taken.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC)); // none left again
        QVERIFY(exhausted.Taken.back() >= 0);
        QVERIFY(::open("/dev/null", O_RDONLY | O_CLOEXEC) < 0);
        QVERIFY(reader.Read(table));
        QCOMPARE(table.Find("eth0")->RxBytes, std::uint64_t{10});
        QCOMPARE(table.Find("eth0")->TxBytes, std::uint64_t{20});

        // A file renamed over it cannot be opened without a descriptor: the old one is read
        // until there is one again.
        ::close(exhausted.Taken.back());
        exhausted.Taken.pop_back();
        // Uses the one free descriptor and releases it again; the next line takes it before the
        // reader could open the new file.
        QVERIFY(Replace(path, Header + Line("eth0", 100, 200)));
        exhausted.Taken.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        QVERIFY(reader.Read(table));
        // Still 10 and not 100: the replaced file lives on for as long as the reader holds it
        // open.
        QCOMPARE(table.Find("eth0")->RxBytes, std::uint64_t{10});
    }
    // The block's end has returned the descriptors, so the same reader now opens the file that
    // path names.
    QVERIFY(reader.Read(table));
    QCOMPARE(table.Find("eth0")->RxBytes, std::uint64_t{100});

    // A file that is gone is a failed reading, not the old counters.
    QVERIFY(std::remove(path.c_str()) == 0);
    // The name is checked even though an open descriptor could still deliver the old counters. The
    // failed reading leaves the table as it was.
    QVERIFY(!reader.Read(table));
    QCOMPARE(table.Find("eth0")->RxBytes, std::uint64_t{100}); // unchanged
}

QTEST_APPLESS_MAIN(TestInterfaceTable)
#include "TestInterfaceTable.moc"
