/*
 * Tests the discovery datagram helpers: the six-byte request, the parser for device replies, MAC
 * formatting and comparison, and the two address filters that decide whether a reply's sender can
 * be a device. A local helper builds replies byte by byte, so each test can vary the size, name
 * and marker and check which replies the parser accepts and which fields it reads. Addresses are
 * written as dotted text and packed into a quint32, most significant octet first, before the
 * filters see them.
 */
#include "core/discovery.h"

#include "../qtprint.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace naxo;

namespace {

// The leading 00 and the letter digits check that formatting pads each byte to two digits and
// writes hex in upper case.
const unsigned char kMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

// Builds a reply of exactly size bytes: the marker at 0, the MAC at 6, position at byte 14, length
// at byte 15, and the name from byte 28 on, cut where size ends. Every other byte is zero, so a
// name shorter than the space left is zero-terminated.
QByteArray reply(int size, const QByteArray &name = QByteArray())
{
    QByteArray d(size, '\0');
    memcpy(d.data(), "INX_DR", 6);
    memcpy(d.data() + 6, kMac, 6);
    d[14] = 2;
    d[15] = 5;
    // The 28 + i < size bound keeps the name inside the buffer, so reply(29, "Q") holds one name
    // byte and reply(28) holds none.
    for (int i = 0; i < name.size() && 28 + i < size; ++i)
        d[28 + i] = name[i];
    return d;
}

} // namespace

TEST(Discovery, RequestIsExactlySixBytes)
{
    EXPECT_EQ(DiscoveryRequest(), QByteArray("INX-DC"));
    EXPECT_EQ(DiscoveryRequest().size(), 6);
}

TEST(Discovery, FormatMacPadsEveryByte)
{
    EXPECT_EQ(FormatMac(kMac), QStringLiteral("00:1A:2B:3C:4D:5E"));
    const unsigned char withA[6] = {0x0A, 0xFF, 0, 1, 0x10, 0xab};
    EXPECT_EQ(FormatMac(withA), QStringLiteral("0A:FF:00:01:10:AB"));
}

TEST(Discovery, AcceptanceRules)
{
    // Its own request, heard back, must not parse as a device.
    EXPECT_FALSE(ParseDiscoveryReply(DiscoveryRequest())) << "own request";
    // Twenty-eight bytes end just before the name, which is too short; 29 is the smallest size
    // accepted.
    EXPECT_FALSE(ParseDiscoveryReply(reply(28))) << "28 bytes";
    QByteArray noMarker = reply(40);
    // Changing one byte of the marker is enough to reject a reply whose size is otherwise valid.
    noMarker[3] = '-';
    EXPECT_FALSE(ParseDiscoveryReply(noMarker));

    const auto r29 = ParseDiscoveryReply(reply(29, "Q"));
    ASSERT_TRUE(r29);
    EXPECT_EQ(r29->name, QStringLiteral("Q"));
    EXPECT_EQ(r29->mac, QStringLiteral("00:1A:2B:3C:4D:5E"));
    EXPECT_EQ(r29->position, 2);
    EXPECT_EQ(r29->length, 5);
    // A reply whose only name byte is zero still parses, with an empty name.
    EXPECT_EQ(ParseDiscoveryReply(reply(29))->name, QString()) << "zero byte at 28";

    // The marker anywhere counts; the fields are still read at fixed offsets.
    QByteArray shifted = QByteArray("xx") + reply(40, "AMP");
    // Only acceptance is checked here, because the fixed offsets now hold bytes shifted by two.
    EXPECT_TRUE(ParseDiscoveryReply(shifted));
}

TEST(Discovery, ReadsAtMostFiftyNineBytes)
{
    // Sixty name bytes from offset 28 would run past byte 59; the parser keeps 31 characters, so
    // 28 + 31 = 59 bytes are read in all.
    const QByteArray longName(60, 'N');
    const auto r = ParseDiscoveryReply(reply(100, longName));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, QString(31, u'N'));
}

TEST(Discovery, ShortNameWithoutZeroAfterLongName)
{
    // Parsing a long name first and then a short one shows that no characters carry over from one
    // call to the next.
    const auto longer = ParseDiscoveryReply(reply(40, "LONGNAME-12"));
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->name, QStringLiteral("LONGNAME-12"));
    QByteArray shortReply = reply(28);
    // reply(28) plus "AB" is 30 bytes, with the name running to the end of the datagram.
    shortReply.append("AB"); // no terminating zero
    const auto shorter = ParseDiscoveryReply(shortReply);
    ASSERT_TRUE(shorter);
    EXPECT_EQ(shorter->name, QStringLiteral("AB"));
}

TEST(Discovery, BuiltReplyParsesBack)
{
    // The builder and the parser must agree on every offset, so a built reply reads back field for
    // field.
    const QByteArray d = BuildDiscoveryReply(kMac, 3, 4, "Amp-7");
    const auto r = ParseDiscoveryReply(d);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->mac, QStringLiteral("00:1A:2B:3C:4D:5E"));
    EXPECT_EQ(r->position, 3);
    EXPECT_EQ(r->length, 4);
    EXPECT_EQ(r->name, QStringLiteral("Amp-7"));
}

TEST(Discovery, AddressesThatCannotBeADevice)
{
    const struct {
        const char *address;
        bool device;
        bool inTheLab; // loopback allowed
    } cases[] = {
        {"198.18.0.11", true, true},    {"198.19.0.20", true, false}, {"0.0.0.0", false, false},
        {"0.1.2.3", false, false},      {"224.0.0.1", false, false},   {"239.255.255.250", false, false},
        {"255.255.255.255", false, false}, {"127.0.0.11", false, false}, {"127.0.0.11", true, true},
    };
    for (const auto &c : cases) {
        quint32 v4 = 0;
        for (const QString &part : QString::fromLatin1(c.address).split(u'.'))
            v4 = (v4 << 8) | part.toUInt();
        EXPECT_EQ(IsPossibleDeviceAddress(v4, c.inTheLab), c.device) << c.address << " lab " << c.inTheLab;
    }
}

TEST(Discovery, RepliesCountOnlyFromASearchedNetwork)
{
    auto v4 = [](const char *text) {
        quint32 v = 0;
        for (const QString &part : QString::fromLatin1(text).split(u'.'))
            v = (v << 8) | part.toUInt();
        return v;
    };
    const QList<Ipv4Subnet> lan{{v4("198.18.0.1"), v4("255.255.255.0")}};
    const QList<Ipv4Subnet> linkLocal{{v4("169.254.10.20"), v4("255.255.0.0")}};
    const QList<Ipv4Subnet> pointToPoint{{v4("198.18.0.100"), v4("255.255.255.254")}};
    const struct {
        const char *sender;
        const QList<Ipv4Subnet> &subnets;
        bool device;
    } cases[] = {
        {"198.18.0.11", lan, true},
        {"198.18.0.254", lan, true},
        {"198.18.1.11", lan, false},        // another network
        {"8.8.8.8", lan, false},
        {"169.254.1.1", lan, false},        // link-local, not searched here
        {"198.18.0.0", lan, false},         // the network's own address
        {"198.18.0.255", lan, false},       // its broadcast address
        {"169.254.1.1", linkLocal, true},   // a PC cabled straight to an amplifier
        {"169.254.255.255", linkLocal, false},
        {"198.18.0.101", pointToPoint, true}, // a /31 has no network or broadcast address
        {"198.18.0.11", {}, false},         // nothing searched: nothing counts
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsInDeviceSubnet(v4(c.sender), c.subnets), c.device) << c.sender;
}

TEST(Discovery, SameMacWhateverTheSpelling)
{
    // Colons, dashes, no separator at all and letter case make no difference to the comparison.
    EXPECT_TRUE(SameMac(QStringLiteral("02:AB:00:00:00:01"), QStringLiteral("02-ab-00-00-00-01")));
    EXPECT_TRUE(SameMac(QStringLiteral("02AB00000001"), QStringLiteral("02:ab:00:00:00:01")));
    EXPECT_FALSE(SameMac(QStringLiteral("02:AB:00:00:00:01"), QStringLiteral("02:AB:00:00:00:02")));
    EXPECT_FALSE(SameMac(QString(), QString())) << "no MAC is no match";
}
