// Shared by the Qt Test suites: registration of a suite under a name for the test
// program's main, which runs one suite per process.
#ifndef QUARNEL_QT_TEST_TEST_UTIL_H
#define QUARNEL_QT_TEST_TEST_UTIL_H

#include <QByteArray>

#include <cstdio>
#include <functional>

class QObject;

namespace QuarnelQtTest {

// What fn writes to the stream (stdout or stderr), read back from a temporary file.
QByteArray CaptureOutput(FILE* stream, const std::function<void()>& fn);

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
