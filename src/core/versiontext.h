#pragma once

#include <QString>

#include <array>

// Text rules shared by the status query and the update check. All are pure
// functions: no state, nothing process-wide touched, safe on any thread.
namespace naxo {

// Part of a text with clamped bounds; positions count UTF-16 units from 1.
QString CopyText(const QString &text, int start, int count);

// A build text such as "v1.2.3-45" to a number where larger means newer.
// The number is what the catalogue entry's BuildNumber holds; it reads the
// build count as a decimal fraction and adds the parts up, so it cannot
// order builds (-9 above -10, 1.100.0 equal to 2.0.0): compare them with
// BuildKeyOf and CompareBuilds.
double BuildInfoToNumber(const QString &buildInfo);

// A build for comparison: its parts (major, minor, patch, build count) as
// whole numbers when the text parses, else only its number.
struct BuildKey {
    bool parsed = false;
    std::array<qint64, 4> parts{};
    double number = 0.0; // BuildInfoToNumber of the same text

    // Something to compare with: a parsed text, or a positive number.
    bool known() const { return parsed || number > 0.0; }
};

// Parsed with BuildInfoToNumber's steps (lower case, up to the last digit,
// the text after the last "v"), the rest must read "1.2.3" or "1.2.3-45"
// in ASCII digits, at most nine per part; a missing build count is 0.
BuildKey BuildKeyOf(const QString &buildInfo);
// Negative, zero or positive as a is older than, the same as or newer than
// b: part by part when both parse, by their numbers otherwise.
int CompareBuilds(const BuildKey &a, const BuildKey &b);
// The same build: part by part when both parse; by number when neither
// does; never when only one does.
bool SameBuild(const BuildKey &a, const BuildKey &b);

// Backslashes to slashes, trailing slashes removed, blanks to "%20".
QString ToUrlPath(const QString &text);

// The integer reading used for build parts, status members and sizes:
// leading blanks and one sign; a text that is wholly a (decimal, or "$"/"x"/
// "0x" hexadecimal) number gives its value; otherwise the value of the
// decimal digits after the blanks and the sign (sign dropped), 0 if none.
// Values beyond the range saturate at its limits instead of wrapping.
qint32 TextToInt32(const QString &text);
qint64 TextToInt64(const QString &text);

} // namespace naxo
