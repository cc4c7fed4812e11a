#include "net/curlsession.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "../testexit.h"

namespace {

int runTests(int &argc, char **argv)
{
    // A fresh HOME: the session must not see or write the developer's files.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    // A plain core application: no display, no GUI library.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace

int main(int argc, char **argv)
{
    naxo::InitCurl(); // before any thread exists
    FinishTestProgram(runTests(argc, argv));
}
