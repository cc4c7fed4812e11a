#pragma once

// Debian's minisign tool makes the keys and signatures of the tests, so that
// what the tool reads is what the real signer writes.
#include "labconfig.h"

#include <QDir>
#include <QTemporaryDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

struct MinisignTool {
    QString dir; // where the key pair lives

    static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("minisign")).isEmpty(); }

    static bool run(const QStringList &args)
    {
        QProcess p;
        p.start(QStringLiteral("minisign"), args);
        p.closeWriteChannel();
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // A key pair without a password: <dir>/<name>.pub and <dir>/<name>.key.
    static MinisignTool make(const QString &dir, const QString &name)
    {
        MinisignTool t{QDir(dir).filePath(name)};
        run({QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-f"), QStringLiteral("-p"), t.pub(),
             QStringLiteral("-s"), t.key()});
        return t;
    }
    QString pub() const { return dir + QStringLiteral(".pub"); }
    QString key() const { return dir + QStringLiteral(".key"); }
    // The id minisign prints in the .pub's comment line (without leading
    // zeros there), as 16 digits.
    QString keyId() const
    {
        QFile f(pub());
        f.open(QIODevice::ReadOnly);
        return QString::fromLatin1(f.readLine()).trimmed().section(u' ', -1).rightJustified(16, u'0');
    }
    // Signs file into file.minisig (or sigPath); legacy: the unhashed form;
    // comment: a trusted comment of one's own instead of minisign's.
    bool sign(const QString &file, bool legacy = false, const QString &comment = QString(),
              const QString &sigPath = QString()) const
    {
        QStringList args{QStringLiteral("-S"), QStringLiteral("-s"), key(), QStringLiteral("-m"), file};
        if (legacy)
            args << QStringLiteral("-l");
        if (!comment.isEmpty())
            args << QStringLiteral("-t") << comment;
        if (!sigPath.isEmpty())
            args << QStringLiteral("-x") << sigPath;
        return run(args);
    }
};

// A release signed with Debian's minisign tool, served by the lab's update
// server beside the image; or a man in the middle who serves other bytes
// (with a catalogue whose digest matches them) beside the genuine signature.
struct SignedRelease {
    QTemporaryDir dir;
    MinisignTool key = MinisignTool::make(dir.path(), QStringLiteral("release"));
    QString image = dir.filePath(QStringLiteral("NAXO_S_v1.2.3-45.naxo"));

    explicit SignedRelease(lab::Scenario &s, bool tampered = false)
    {
        QFile f(image);
        f.open(QIODevice::WriteOnly);
        QByteArray bytes = lab::firmwareImage(s.server);
        f.write(bytes);
        f.close();
        key.sign(image);
        if (tampered) {
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x5A); // same name, same size
            QFile::remove(image);
            f.open(QIODevice::WriteOnly);
            f.write(bytes);
            f.close();
        }
        s.server.imageFile = image;
        s.server.signatureFile = image + QStringLiteral(".minisig");
        s.server.sha256 = QStringLiteral("good"); // the catalogue vouches for whatever is served
    }
};
