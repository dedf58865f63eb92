// Entry of the desktop program's GoogleTest suites: the transaction rows, details, table
// and filter, which stand on the node's chain harness and wallet fixtures. A widget
// application on the offscreen platform, the program's resources, and a throw-away HOME.
#include "qtresources.h"
#include "util.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", home.path().toUtf8());
    qputenv("QUARNEL_TEST_HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InitQuarnelResources();
    LogPrintf("Quarnel desktop unit tests\n");
    return RUN_ALL_TESTS();
}
