/*
 * Runs a short python3 script on the file and rebuilds its JSON output as Qt lists. A byte-order
 * mark or a parse error makes the script exit with a non-zero code, which ends in an empty result.
 */
#include "support/python_csv.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonValue>
#include <QtCore/QProcess>
#include <QtCore/QtDebug>

namespace testsupport {

QList<QStringList> read_csv_with_python(const QString& path, QString* error)
{
    QProcess p;
    // The path travels as a separate argument, so spaces or quotes in it need no escaping.
    p.start(QStringLiteral("python3"), {QStringLiteral("-c"),
                                        QStringLiteral("import csv, json, sys\n"
                                                       "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                                       "    raw = f.read()\n"
                                                       "assert not raw.startswith('\\ufeff'), 'byte-order mark'\n"
                                                       "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                                       "    print(json.dumps(list(csv.reader(f, strict=True))))\n"),
                                        path});
    // Also taken when python3 cannot start or needs over 30 seconds; the message may then be
    // empty.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        const QString message = QString::fromUtf8(p.readAllStandardError());
        if (error)
            *error = message;
        else
            qWarning("python3 failed: %s", qPrintable(message));
        return {};
    }
    QList<QStringList> out;
    // csv.reader yields only strings here, so toString() loses nothing.
    for (const QJsonValue& row : QJsonDocument::fromJson(p.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const QJsonValue& f : row.toArray()) fields << f.toString();
        out << fields;
    }
    return out;
}

}  // namespace testsupport
