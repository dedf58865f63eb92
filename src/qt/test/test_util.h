// Shared by the Qt Test suites: registration of a suite under a name for the test
// program's main, which runs one suite per process.
#ifndef QUARNEL_QT_TEST_TEST_UTIL_H
#define QUARNEL_QT_TEST_TEST_UTIL_H

#include <QByteArray>
#include <QColor>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

class QObject;

namespace QuarnelQtTest {

// What fn writes to the stream (stdout or stderr), read back from a temporary file.
QByteArray CaptureOutput(FILE* stream, const std::function<void()>& fn);

// The contrast ratio of two colours as WCAG 2 defines it, from 1 to 21.
inline double Contrast(const QColor& a, const QColor& b)
{
    auto channel = [](int c) {
        const double v = c / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    auto luminance = [&](const QColor& c) {
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

typedef QObject* (*SuiteFactory)();
void RegisterSuite(const char* name, SuiteFactory factory);

template <typename Suite>
struct SuiteRegistration {
    explicit SuiteRegistration(const char* name)
    {
        RegisterSuite(name, []() -> QObject* { return new Suite; });
    }
};

} // namespace QuarnelQtTest

// Registers the QObject class Suite as the suite Name.
#define QUARNEL_QT_TEST_SUITE(Name, Suite) \
    static QuarnelQtTest::SuiteRegistration<Suite> quarnel_qt_suite_##Name(#Name)

#endif
