/*
 * Tests ApplyStatusReply, which parses a device's JSON status reply into a TNaxoInfo, and
 * ModelFromSerial, whose result fills the model field. A reply is accepted only if it is a
 * complete JSON object containing build_info. Members that are present overwrite their fields,
 * absent ones leave their fields as they were, and a MAC already known from discovery wins over
 * the document's. Embedded quotes are removed from text values, and non-string values are stored
 * as their JSON text.
 */
#include "core/statusdocument.h"

#include "../qtprint.h"

#include <gtest/gtest.h>

using namespace naxo;

TEST(StatusDocument, MapsEveryMember)
{
    TNaxoInfo info;
    info.MAC = QStringLiteral("00:1A:2B:3C:4D:5E");
    // The document has no member for the IP address, so it must pass through unchanged.
    info.IpAddress = QStringLiteral("127.0.0.11");
    const QByteArray doc = R"({"mac":"AA:BB:CC:DD:EE:FF","serial":"3012345","build_info":"v1.2.3-45",
        "fpga_firmware":"F1","filterversion":"FV","sv_firmware":"S1","sw_firmware":"W1",
        "amp_firmware":"A1","system_length":4,"system_pos":0,"system_master_id":1,
        "user_length":4,"user_pos":0,"user_master_id":1})";
    ASSERT_TRUE(ApplyStatusReply(doc, info));
    EXPECT_EQ(info.MAC, QStringLiteral("00:1A:2B:3C:4D:5E")) << "the discovery MAC stays";
    EXPECT_EQ(info.SrNr, QStringLiteral("3012345"));
    EXPECT_EQ(info.Modell, QStringLiteral("NAXO S"));
    EXPECT_EQ(info.BuildInfo, QStringLiteral("v1.2.3-45"));
    EXPECT_EQ(info.FPGA, QStringLiteral("F1"));
    EXPECT_EQ(info.FilterVersion, QStringLiteral("FV"));
    EXPECT_EQ(info.SvFw, QStringLiteral("S1"));
    EXPECT_EQ(info.SwFw, QStringLiteral("W1"));
    EXPECT_EQ(info.AmpFw, QStringLiteral("A1"));
    EXPECT_EQ(info.Length, 4);
    // system_pos counts from zero in the document and from one in the record, so 0 becomes 1.
    EXPECT_EQ(info.Position, 1);
    EXPECT_EQ(info.IpAddress, QStringLiteral("127.0.0.11"));
}

TEST(StatusDocument, MacFromDocumentOnlyWhenEmpty)
{
    TNaxoInfo info;
    // With no MAC known yet, the document's MAC is taken as it stands, even though "AA:BB" is not
    // a full MAC.
    ASSERT_TRUE(ApplyStatusReply(R"({"mac":"AA:BB","build_info":"v1"})", info));
    EXPECT_EQ(info.MAC, QStringLiteral("AA:BB"));
}

TEST(StatusDocument, TextAndNumberRules)
{
    TNaxoInfo info;
    ASSERT_TRUE(ApplyStatusReply(
        R"({"build_info":"v\"2\".0.0-1","system_length":"12","system_pos":"3","fpga_firmware":7,
            "amp_firmware":"a\"b\"c","sw_firmware":true,"sv_firmware":1.5})", info));
    // Quote characters inside a value are removed, not kept or escaped: v"2".0.0-1 becomes
    // v2.0.0-1.
    EXPECT_EQ(info.BuildInfo, QStringLiteral("v2.0.0-1"));
    // Numbers given as strings are read as numbers, and the position still gets its +1, so "3"
    // becomes 4.
    EXPECT_EQ(info.Length, 12);
    EXPECT_EQ(info.Position, 4);
    EXPECT_EQ(info.FPGA, QStringLiteral("7"));
    EXPECT_EQ(info.AmpFw, QStringLiteral("abc"));
    EXPECT_EQ(info.SwFw, QStringLiteral("true"));
    EXPECT_EQ(info.SvFw, QStringLiteral("1.5"));
    // Numbers show as their shortest text, never as their binary rounding.
    TNaxoInfo numbers;
    ASSERT_TRUE(ApplyStatusReply(R"({"build_info":"v1","sv_firmware":2.10,"sw_firmware":1.1,"amp_firmware":0.3})",
                                 numbers));
    EXPECT_EQ(numbers.SvFw, QStringLiteral("2.1"));
    EXPECT_EQ(numbers.SwFw, QStringLiteral("1.1"));
    EXPECT_EQ(numbers.AmpFw, QStringLiteral("0.3"));

    TNaxoInfo odd;
    ASSERT_TRUE(ApplyStatusReply(R"({"build_info":"x","system_length":"4m","system_pos":"abc"})", odd));
    // Leading digits are kept, so "4m" gives 4; "abc" has none, reads as 0 and becomes position 1.
    EXPECT_EQ(odd.Length, 4);
    EXPECT_EQ(odd.Position, 1);
}

TEST(StatusDocument, ModelFromSerial)
{
    const struct {
        const char *serial;
        const char *model;
    } cases[] = {{"30123", "NAXO S"},  {"80123", "NAXO SX"},  {"81", "NAXO C 1"},
                 {"82x", "NAXO C 2"}, {"83", "NAXO C 3"},    {"84000", "NAXO C 4"},
                 {"85123", "Unknown"}, {"8", "Unknown"},      {"", "Unknown"},
                 {"3", "Unknown"},     {"A30", "Unknown"}};
    // A single character always gives Unknown. Serials starting 30 give NAXO S, 80 gives NAXO SX,
    // and 81 to 84 give NAXO C 1 to 4; 85 and a leading letter give Unknown.
    for (const auto &c : cases)
        EXPECT_EQ(ModelFromSerial(QString::fromLatin1(c.serial)), QString::fromLatin1(c.model)) << c.serial;
}

TEST(StatusDocument, FailedQueries)
{
    // Empty text, non-JSON, an array, an object without build_info and an object cut off before
    // its closing brace are all refused.
    for (const char *body : {"", "not json", "[1,2]", "{\"serial\":\"30\"}", "{\"build_info\":\"v1\"",
                             "<html>404</html>"}) {
        TNaxoInfo info;
        EXPECT_FALSE(ApplyStatusReply(body, info)) << body;
    }
}

TEST(StatusDocument, MissingMembersKeepTheirFields)
{
    TNaxoInfo info;
    info.Name = QStringLiteral("AMP");
    ASSERT_TRUE(ApplyStatusReply(R"({"build_info":"v1.0.0-1","system_pos":1})", info));
    EXPECT_EQ(info.Name, QStringLiteral("AMP"));
    EXPECT_EQ(info.SrNr, QString());
    // The model is set even with no serial in the reply, so it reads Unknown while SrNr stays
    // empty.
    EXPECT_EQ(info.Modell, QStringLiteral("Unknown"));
    EXPECT_EQ(info.Length, 0);
    // system_length is absent, so Length keeps its default of 0, while system_pos 1 becomes 2.
    EXPECT_EQ(info.Position, 2);
}
