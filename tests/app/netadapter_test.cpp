/*
 * Tests the network-adapter dialog on its own: how list lines are formatted, which adapter a
 * selected line returns, the result code of each button, and the limit of 19 lines. A button is
 * clicked through QTimer::singleShot(0), because exec() blocks in its own event loop; the
 * zero-delay timer fires only once that loop runs.
 */
#include "../qtprint.h"
#include "app/netadapter.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace naxo;

// Each line is the name cut or padded to 40 characters, then a tab and the address. A 50-character
// name is cut to 40; a 10-character name gets 30 spaces.
TEST(NetAdapter, ListLinesAreFortyCharactersThenTab)
{
    EXPECT_EQ(TFormNetAdapter::listLine({QString(50, u'x'), QStringLiteral("198.18.0.1")}),
              QString(40, u'x') + QStringLiteral("\t198.18.0.1"));
    EXPECT_EQ(TFormNetAdapter::listLine({QStringLiteral("0123456789"), QStringLiteral("198.18.0.2")}),
              QStringLiteral("0123456789") + QString(30, u' ') + QStringLiteral("\t198.18.0.2"));
}

TEST(NetAdapter, ThirdLineGivesThirdAdapter)
{
    const QList<Adapter> adapters = {{QStringLiteral("A"), QStringLiteral("198.18.0.1")},
                                     {QStringLiteral("B"), QStringLiteral("198.18.0.2")},
                                     {QStringLiteral("C"), QStringLiteral("198.18.0.3")}};
    TFormNetAdapter d(adapters, nullptr);
    ASSERT_EQ(d.ListBox->count(), 3);
    EXPECT_EQ(d.ListBox->currentRow(), 0) << "the first line starts selected";
    // Moving the selection to row 2 before OK must yield the third adapter's name and address.
    d.ListBox->setCurrentRow(2);
    QTimer::singleShot(0, d.Button1, &QPushButton::click);
    EXPECT_EQ(d.exec(), ResultOK);
    EXPECT_EQ(d.selectedAddress(), QStringLiteral("198.18.0.3"));
    EXPECT_EQ(d.selectedName(), QStringLiteral("C"));
}

TEST(NetAdapter, NoLineSelectedChoosesEmpty)
{
    // With no adapters there is no current row, so OK still returns ResultOK but both the address
    // and the name are empty.
    TFormNetAdapter d({}, nullptr);
    QTimer::singleShot(0, d.Button1, &QPushButton::click);
    EXPECT_EQ(d.exec(), ResultOK);
    EXPECT_EQ(d.selectedAddress(), QString());
    EXPECT_EQ(d.selectedName(), QString());
}

TEST(NetAdapter, UseAllAndCloseAppResults)
{
    // Use All maps to ResultYes and Close App to ResultCancel; each needs its own dialog, since
    // exec() ends the dialog.
    TFormNetAdapter all({{QStringLiteral("A"), QStringLiteral("198.18.0.1")}}, nullptr);
    QTimer::singleShot(0, all.ButtonAll, &QPushButton::click);
    EXPECT_EQ(all.exec(), ResultYes);
    TFormNetAdapter close({{QStringLiteral("A"), QStringLiteral("198.18.0.1")}}, nullptr);
    QTimer::singleShot(0, close.ButtonCloseApp, &QPushButton::click);
    EXPECT_EQ(close.exec(), ResultCancel);
}

TEST(NetAdapter, MoreThanNineteenAdaptersAreCut)
{
    QList<Adapter> many;
    // 25 adapters are offered, but the list shows only 19 lines.
    for (int i = 0; i < 25; ++i)
        many.append({QStringLiteral("nic%1").arg(i), QStringLiteral("198.19.0.%1").arg(i)});
    TFormNetAdapter d(many, nullptr);
    EXPECT_EQ(d.ListBox->count(), 19);
}
