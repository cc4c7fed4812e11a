/*
 * Unit tests for the version-text helpers. A parameterized table fixes the number
 * BuildInfoToNumber gives for each build string, and two further tests check that the result
 * ignores the default locale and stays stable across threads. The remaining tests pin how CopyText
 * clamps, how ToUrlPath rewrites paths, how TextToInt64 and TextToInt32 read and saturate, and how
 * BuildKey values compare.
 */
#include "core/versiontext.h"

#include <QLocale>
#include "../qtprint.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace naxo;

struct BuildCase {
    const char16_t *input;
    double expected;
};

class BuildInfoToNumberTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildInfoToNumberTest, MatchesTheBuildRule)
{
    const auto &c = GetParam();
    EXPECT_DOUBLE_EQ(BuildInfoToNumber(QString::fromUtf16(c.input)), c.expected)
        << QString::fromUtf16(c.input).toStdString();
}

// The rows show the rule: "v1.2.3-45" gives 1*10000 + 2*100 + 3 = 10203 with the count 45 read as
// decimals (.45). A count of 10 reads .1, and "v1.100.0-0" reaches 20000.0 because the parts add
// up. Each case is named by its row index.
INSTANTIATE_TEST_SUITE_P(
    Table, BuildInfoToNumberTest,
    ::testing::Values(BuildCase{u"v1.2.3-45", 10203.45}, BuildCase{u"V1.2.3-45 (beta)", 10203.45},
                      BuildCase{u"1.2.3-45", 10203.45}, BuildCase{u"dev-v1.2.3-4", 10203.4},
                      BuildCase{u"v1.2.3", 10200.3}, BuildCase{u"v1.2", 10000.2},
                      BuildCase{u"v2.0.0-9", 20000.9}, BuildCase{u"v2.0.0-10", 20000.1},
                      BuildCase{u"v1.100.0-0", 20000.0}, BuildCase{u"v1.2.3-4.5", 10203.0},
                      BuildCase{u"1a.2.3-4", 10203.4}, BuildCase{u"", 0.0},
                      BuildCase{u"beta", 0.0}, BuildCase{u"7", 0.0}, BuildCase{u"7a", 0.0},
                      BuildCase{u"v1.2.3-", 10200.3}, BuildCase{u"-", 0.0},
                      BuildCase{u"v$A.0.0-1", 100000.1},
                      // Arabic-Indic digit (Nd) as the last digit keeps the text to it.
                      BuildCase{u"v1.2.3-4\u0665", 10203.0},
                      // Out-of-range parts saturate instead of wrapping to a negative build.
                      BuildCase{u"v999999999.0.0-1", 2147483647.1}),
    [](const ::testing::TestParamInfo<BuildCase> &info) { return std::to_string(info.index); });

// German uses a comma as the decimal separator, so a locale-dependent parse would change the
// result. EXPECT rather than ASSERT lets the old default be restored even when the check fails.
TEST(BuildInfoToNumber, IgnoresTheProcessLocale)
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_DOUBLE_EQ(BuildInfoToNumber(QStringLiteral("v1.2.3-45")), 10203.45);
    QLocale::setDefault(before);
}

// Four threads make 2000 calls each. The count i % 10 runs 0 to 9, so the expected value is
// 20000.0 plus 0.0 to 0.9, and misses go into an atomic counter that is read after every thread is
// joined.
TEST(BuildInfoToNumber, IsSafeOnManyThreads)
{
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 2000; ++i) {
                if (BuildInfoToNumber(QStringLiteral("v2.0.0-%1").arg(i % 10)) != 20000.0 + (i % 10) / 10.0)
                    ++wrong;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The cases show a one-based start clamped into the text: (3, 5) gives "c", a start past the end
// or a zero count gives an empty string, and a negative start reads from the first character.
TEST(CopyText, ClampsItsBounds)
{
    const QString abc = QStringLiteral("abc");
    EXPECT_EQ(CopyText(abc, 0, 2), QStringLiteral("ab"));
    EXPECT_EQ(CopyText(abc, 3, 5), QStringLiteral("c"));
    EXPECT_EQ(CopyText(abc, 4, 1), QString());
    EXPECT_EQ(CopyText(abc, 1, 0), QString());
    EXPECT_EQ(CopyText(abc, -5, 2), QStringLiteral("ab"));
    EXPECT_EQ(CopyText(QString(), 1, 2), QString());
}

// Backslashes become slashes, each blank becomes %20, and trailing slashes go ("///" ends empty).
// Existing escapes and letter case stay as they are.
TEST(ToUrlPath, ConvertsSlashesAndBlanksOnly)
{
    EXPECT_EQ(ToUrlPath(QStringLiteral("a\\b c\\")), QStringLiteral("a/b%20c"));
    EXPECT_EQ(ToUrlPath(QStringLiteral("a  b")), QStringLiteral("a%20%20b"));
    EXPECT_EQ(ToUrlPath(QStringLiteral("///")), QString());
    EXPECT_EQ(ToUrlPath(QString()), QString());
    EXPECT_EQ(ToUrlPath(QStringLiteral("a%20b")), QStringLiteral("a%20b"));
    EXPECT_EQ(ToUrlPath(QStringLiteral("HTTP://h/F/NAXOInfo")), QStringLiteral("HTTP://h/F/NAXOInfo"));
}

// Rows cover leading blanks, a sign, the $, 0x and x hex prefixes, junk after the digits, and
// values beyond qint64 that saturate at its limits.
TEST(TextToInt, ReadsWholeNumbersAndLeadingDigits)
{
    struct {
        const char *text;
        qint64 value;
    } cases[] = {
        {"42", 42}, {"  -7", -7}, {"+3", 3}, {"$1F", 31}, {"0x1f", 31}, {"x10", 16},
        {"12345x", 12345}, {"-12a", 12}, {"abc", 0}, {"", 0}, {"-", 0}, {"0x", 0},
        {"99999999999999999999999", std::numeric_limits<qint64>::max()},
        {"-99999999999999999999999", std::numeric_limits<qint64>::min()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TextToInt64(QString::fromLatin1(c.text)), c.value) << c.text;
    // The 32-bit readers clamp at their own bounds; the test expects the limit, not a wrapped
    // value.
    EXPECT_EQ(TextToInt32(QStringLiteral("3000000000")), std::numeric_limits<qint32>::max());
    EXPECT_EQ(TextToInt32(QStringLiteral("-3000000000")), std::numeric_limits<qint32>::min());
}

TEST(BuildKey, ComparesPartByPartAndFallsBackToTheNumber)
{
    const struct {
        const char *a, *b;
        int order; // CompareBuilds(a, b)
        bool same;
    } cases[] = {
        {"v1.2.3-9", "v1.2.3-10", -1, false},     // the count is a whole number, not a fraction
        {"v1.100.0-9", "v2.0.0-9", -1, false},    // parts do not add up into each other
        {"v1.2.3-4", "v1.2.3-40", -1, false},
        {"v1.2.3-45", "V1.2.3-45 (beta)", 0, true}, // case and trailing text, as the number reads them
        {"v1.2.3", "v1.2.3-0", 0, true},          // no count reads 0
        {"build v2.0.0-1", "v1.99.99-99", 1, false},
        {"v1.2.3-4-5", "v1.2.3-0", 0, false},      // one does not parse: numbers equal, yet not the same build
        {"x", "y", 0, true},                       // neither parses: both number 0
        {"v1234567890.0.0-1", "v1.0.0-1", 1, false}, // ten digits do not parse; the numbers still order them
    };
    // Each pair is compared both ways, so CompareBuilds must be antisymmetric. SameBuild is
    // checked apart from the order because two builds can number alike without being the same.
    for (const auto &c : cases) {
        const BuildKey a = BuildKeyOf(QString::fromLatin1(c.a)), b = BuildKeyOf(QString::fromLatin1(c.b));
        EXPECT_EQ(CompareBuilds(a, b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(CompareBuilds(b, a), -c.order) << c.b << " vs " << c.a;
        EXPECT_EQ(SameBuild(a, b), c.same) << c.a << " vs " << c.b;
    }
    // A default key is unknown, while a parsed one is known even when every part is zero, so
    // known() does not rest on the number.
    EXPECT_FALSE(BuildKey().known());
    EXPECT_TRUE(BuildKeyOf(QStringLiteral("v0.0.0")).known()) << "a parsed build is known even at zero";
}
