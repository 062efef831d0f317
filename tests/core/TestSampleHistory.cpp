// SPDX-License-Identifier: GPL-3.0-or-later
#include "SampleHistory.h"

#include <QtTest/QTest>

#include <algorithm>
#include <deque>
#include <random>

/// The ring buffer against a plain deque, across growth, wrap-around and trimming.
class TestSampleHistory : public QObject
{
    Q_OBJECT

private slots:
    // The private slots are the test cases: Qt Test finds them through the meta-object and runs
    // each one by itself.
    void matchesDequeUnderRandomUse();
    void trimKeepsSingleEntry();
};

void TestSampleHistory::matchesDequeUnderRandomUse()
{
    // A fixed seed gives the same operations on every run, so a failure at some step can be
    // reproduced.
    std::mt19937 random(42);
    SampleHistory history;
    std::deque<Sample> reference;
    for (int step = 0; step < 20000; ++step) {
        // Out of ten actions six push, two pop and one trims; the tenth clears only once in about
        // fifty, so the buffer has time to grow and wrap.
        const int action = int(random() % 10);
        if (action < 6) {
            const Sample v = random();
            history.push_back(v);
            reference.push_back(v);
        } else if (action < 8) {
            // This also runs on an empty history, where it must change nothing; the size check
            // below would show it.
            history.pop_front();
            if (!reference.empty())
                reference.pop_front();
        } else if (action < 9) {
            // Widths run from -5 to 294, so negative, zero and larger-than-content widths all
            // occur.
            const int width = int(random() % 300) - 5;
            history.TrimTo(width);
            // The model of the trim rule: zero or one entry stays whatever the width, and a longer
            // history loses its oldest entries, with a negative width taken as 0.
            if (reference.size() > 1)
                while (!reference.empty() && std::int64_t(reference.size()) > std::max(width, 0))
                    reference.pop_front();
        } else if (random() % 50 == 0) {
            history.clear();
            reference.clear();
        }
        QCOMPARE(history.size(), reference.size());
        std::int32_t expectedMax = 0;
        if (!reference.empty()) {
            // Samples are compared as signed 32-bit values, so all of them may be negative;
            // starting from 0 would then hide the true maximum.
            expectedMax = INT32_MIN;
            for (Sample v : reference)
                expectedMax = std::max(expectedMax, std::int32_t(v));
        }
        QCOMPARE(history.MaxSigned(), expectedMax);
        if (!reference.empty()) {
            QCOMPARE(history[0], reference.front());
            QCOMPARE(history.back(), reference.back());
            // The middle index reaches entries beyond both ends, where a wrong wrap-around or a
            // bad copy on growth would show.
            const std::size_t mid = reference.size() / 2;
            QCOMPARE(history[mid], reference[mid]);
        }
    }
}

void TestSampleHistory::trimKeepsSingleEntry()
{
    SampleHistory history;
    history.push_back(5);
    history.TrimTo(0);
    QCOMPARE(history.size(), std::size_t(1));
    history.push_back(6);
    history.push_back(7);
    history.TrimTo(0); // more than one entry: trimmed down to the width
    QCOMPARE(history.size(), std::size_t(0));
}

QTEST_APPLESS_MAIN(TestSampleHistory)
#include "TestSampleHistory.moc"
