// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

/// Describes, for the reliability report, the fault a test tries and what the program is checked
/// to do about it. Both go to the test's output as info messages ("fault: ...", "checked: ..."),
/// where scripts/reliability-report.py finds them in the JUnit XML of the run; a test function that
/// calls this gets its row in docs/RELIABILITY.md with no further step.
inline void DescribeFault(const char* fault, const char* checked)
{
    qInfo("fault: %s", fault);
    qInfo("checked: %s", checked);
}
