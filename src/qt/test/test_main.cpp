// Runs one Qt Test suite, named by the first argument, in a QApplication; the remaining
// arguments go to QTest. The process gets a throw-away HOME and XDG directories, so that
// no test reads or writes the user's own settings, autostart entries or runtime files.
#include "test_util.h"

#include "qtresources.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

namespace {

std::map<std::string, QuarnelQtTest::SuiteFactory>& Suites()
{
    static std::map<std::string, QuarnelQtTest::SuiteFactory> suites;
    return suites;
}

} // namespace

namespace QuarnelQtTest {

QByteArray CaptureOutput(FILE* stream, const std::function<void()>& fn)
{
    QTemporaryFile capture;
    if (!capture.open())
        return QByteArray();
    const int fd = fileno(stream);
    std::fflush(stream);
    const int saved = dup(fd);
    dup2(capture.handle(), fd);
    fn();
    std::fflush(stream);
    dup2(saved, fd);
    close(saved);
    capture.seek(0);
    return capture.readAll();
}

void RegisterSuite(const char* name, SuiteFactory factory)
{
    Suites()[name] = factory;
}

} // namespace QuarnelQtTest

int main(int argc, char* argv[])
{
    if (argc < 2 || !Suites().count(argv[1])) {
        std::fprintf(stderr, "Usage: %s <suite> [QTest options]\nSuites:", argv[0]);
        for (const auto& suite : Suites())
            std::fprintf(stderr, " %s", suite.first.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }

    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/quarnel_qt_test_XXXXXX"));
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot create a temporary home\n");
        return 1;
    }
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());

    // The suite's name is not an option QTest knows.
    const std::string suiteName = argv[1];
    argv[1] = argv[0];
    int qtestArgc = argc - 1;
    char** qtestArgv = argv + 1;

    InitQuarnelResources();
    QApplication app(qtestArgc, qtestArgv);
    QObject* suite = Suites()[suiteName]();
    const int rc = QTest::qExec(suite, qtestArgc, qtestArgv);
    delete suite;
    return rc;
}
