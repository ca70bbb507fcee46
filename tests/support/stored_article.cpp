/*
 * Saves a record through db_handler, alone or with a tiny placeholder file written just before.
 */
#include "support/stored_article.h"

#include "modules/db_handler.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QTest>

namespace testsupport {

void store_article(const FieldMap& fields, int n, bool with_pdf, const QString& pdf_folder)
{
    if (!with_pdf) {
        // On failure QVERIFY returns from this function only, so the caller carries on.
        QVERIFY(db_handler::save_review(fields));
        return;
    }
    const QString path = QDir(pdf_folder).filePath(QStringLiteral("source-%1.pdf").arg(n));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4\n% a stand-in for article " + QByteArray::number(n) + "\n%%EOF\n");
    // Pushes buffered bytes out before the path is handed over.
    f.close();
    QVERIFY(db_handler::save_review_and_attach(fields, path));
}

}  // namespace testsupport
