#pragma once

#include "core/versiontext.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>

namespace naxo {

// Status codes of the update check, handed to the window with the entry.
enum CatalogueStatus : qint32 {
    StatusReady = 0,       // firmware file present with the catalogue's size
    StatusBlocked = 1,     // server blocked for maintenance, file step succeeded
    StatusUseLocal = 2,    // shown by the window, never handed over by the check
    StatusNoCatalogue = 3, // no catalogue, wrong size, or an unusable entry
    StatusFetching = 8,    // while the firmware step runs on a server not blocked
    StatusDownloadFailed = 9,
};

// What the window shows for the update check's status code.
struct CheckStatusMeaning {
    QString info;             // the info label; empty: unchanged
    QString fileLabel;        // replaces the file name shown; empty: the entry's name
    // The check left a firmware that can be sent: the window shows "Start
    // Update" and "Refresh", the command line may update.
    bool firmwareUsable = false;
};
CheckStatusMeaning MeaningOf(qint32 status);

// One model's catalogue entry plus the update check's status code.
struct TAktVersions {
    QString BuildInfo;
    QString FPGA;
    QString SvFw;
    QString SwFw;
    QString FilterVersion;
    QString FileName;
    double DateTime = 0.0; // days since 30 Dec 1899, fraction = time of day
    double BuildNumber = 0.0;
    qint32 Status = 0;
    QString Sha256; // "<model> SHA256" in lower-case hex; empty when the catalogue has none

    bool operator==(const TAktVersions &) const = default;
};

// The one "outdated" rule: the build devices are compared with is the
// catalogue entry's, whatever the check's status. A device is ticked as soon
// as the entry says a newer build exists, even when its file could not be
// downloaded (status 3 or 9): the technician then picks the file by hand, and
// the rows already say which devices need it. With no catalogue at all the
// entry is empty, the build unknown, and nothing is outdated. The window's
// ticks and the command line's "outdated" both read this.
BuildKey CatalogueBuildToCompare(const TAktVersions &entry);
// The entry's build as read, whatever the check's status.
BuildKey EntryBuildKey(const TAktVersions &entry);

// The model name slots; the update check reads slot 1 only.
const std::array<QString, 10> &ModelNames();
inline constexpr int kCatalogueModelSlot = 1;

// The catalogue file "NAXOInfo": name=value lines.
class Catalogue {
public:
    Catalogue() = default;
    // Decodes a file's bytes: a BOM selects UTF-8 or UTF-16 LE/BE, otherwise
    // the single-byte code page; CR LF, LF and CR end lines; a zero character
    // ends the text.
    static Catalogue fromBytes(const QByteArray &bytes);

    // The text after the first "=" of the first line whose name (everything
    // before that "=") equals name, ignoring case; nothing is trimmed. Empty
    // when no line has that name.
    QString value(const QString &name) const;

    // Whether the server may be used: only the exact text "false" says so.
    bool blocked() const;

    // Whether any line names a key of the catalogue: a page that is not a
    // catalogue (a captive portal's HTML, an error text) has none.
    bool hasKnownKey() const;

    // Fills the entry of model M into record (Status untouched) and returns the
    // catalogue's firmware size ("NXAO S FileSize", 0 when missing).
    qint64 readModelEntry(const QString &model, TAktVersions &record) const;


private:
    QStringList m_lines;
};

// "dd.mm.yyyy" optionally followed by " HH:nn[:ss]" to days since 30 Dec 1899.
// A text that begins with a time of day alone gives that time with date 0.
// Returns false (leaving value untouched) for anything else.
bool ReadCatalogueDateTime(const QString &text, double &value);
// The other way: "yyyy-MM-dd HH:mm:ss"; empty for 0 (the catalogue had none).
QString CatalogueDateTimeText(double value);

// Whether a catalogue's "FileName" can name the firmware in the download
// folder: ASCII letters, digits, "._-" and blanks only, starting with a
// letter or digit, ending in ".naxo" (any case) after a letter, digit, "_"
// or "-", at most 200 characters, and no
// Windows device name (CON, NUL, COM1, LPT1, ..., with any extension).
// Such a name is the same file on every system and the same text in the
// URL, and it can be no path, no 8.3 alias and not the catalogue itself.
inline constexpr int kMaxFileNameLength = 200;
bool IsPlainFileName(const QString &name);

// 64 lower-case hexadecimal digits.
bool IsSha256Text(const QString &text);

// The one place a firmware path is built from a catalogue's file name: the
// download folder plus the name, or empty when the name is not plain.
QString FirmwarePath(const QString &downloadDir, const QString &fileName);

} // namespace naxo
