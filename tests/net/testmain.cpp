/*
 * Sets up libcurl before any thread exists, then a Qt core application, then runs every registered
 * test.
 */
#include <QCoreApplication>
#include "net/curlsession.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    naxo::InitCurl(); // before any thread exists
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
