/*
 * Tests turning an article's fields into HTML and printing it, without a person at a print dialog.
 * Most printing cases go through print_to_pdf, which installs a dialog runner that points the
 * printer at a PDF file, prints, removes the runner and reads the page back as text with the
 * pdftotext program. The runner is state shared by the whole process, so each user of it sets it
 * before printing and clears it afterwards. The label and HTML cases call the lower-level
 * functions directly and need no printer.
 */
#include "support/log_capture.h"
#include "support/temp_data_dir.h"
#include "widgets/print_handler.h"

#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtPrintSupport/QPrinter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

namespace {

// Seven fields, five of them with something to print: year is a null variant and key_findings an
// empty string. The title and authors carry characters that HTML must escape, and the summary has
// a line break.
FieldMap sample_details()
{
    FieldMap m;
    m.append({QStringLiteral("id"), QVariant(qint64(42))});
    m.append({QStringLiteral("title"), QVariant(QStringLiteral("Trust <b>bold</b> & \"care\""))});
    m.append({QStringLiteral("authors"), QVariant(QStringLiteral("Smith, J.; O'Neil, K."))});
    m.append({QStringLiteral("year"), QVariant()});
    m.append({QStringLiteral("summary"), QVariant(QStringLiteral("First line.\nSecond line."))});
    m.append({QStringLiteral("key_findings"), QVariant(QString())});
    m.append({QStringLiteral("flagged"), QVariant(true)});
    return m;
}

// Prints to a PDF file instead of showing the print dialog.
QString print_to_pdf(const FieldMap& map, const QString& path)
{
    // The runner stands in for the dialog: returning true means the user accepted, and the printer
    // settings made here are the ones the print uses. The path is captured by value, so the
    // callback holds its own copy.
    print_handler::_set_print_dialog_runner([path](QPrinter& printer, QWidget*) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
        return true;
    });
    const bool ok = print_handler::print_article_details(nullptr, map);
    // Cleared before the early return below, so a failed print does not leave a runner that writes
    // to this path for the next test.
    print_handler::_set_print_dialog_runner({});
    // An empty result stands for every failure, be it a refused print or a pdftotext that did not
    // start or wrote nothing; callers therefore check for emptiness first.
    if (!ok) return {};
    QProcess p;
    // The -layout option keeps the text arranged in lines as on the page, which the line break
    // checks rely on, and the final dash sends it to standard output instead of a file.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

class TestPrintHandler : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void labels_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        QTest::newRow("review field") << "theories_frameworks"
                                      << "Theories & Frameworks";
        QTest::newRow("id") << "id"
                            << "Id";
        QTest::newRow("flagged") << "flagged"
                                 << "Flagged";
        // Underscores become spaces and each part gets a capital; digits inside a part stay where
        // they are.
        QTest::newRow("derived words") << "pdf_sha256_value"
                                       << "Pdf Sha256 Value";
        // The y follows a digit, not a letter, so it is capitalised as if it began a word: x2y
        // gives X2Y, not X2y.
        QTest::newRow("letter after digit starts a word") << "x2y"
                                                          << "X2Y";
        QTest::newRow("capitals lowered") << "DOI_LINK"
                                          << "Doi Link";
    }
    void labels()
    {
        QFETCH(QString, key);
        QFETCH(QString, label);
        QCOMPARE(print_handler::_label_for(key), label);
    }

    void html_escapes_skips_empty_and_keeps_line_breaks()
    {
        const QString html = print_handler::_build_html(sample_details());
        QVERIFY(html.contains(QStringLiteral("<h1>Article Details</h1>")));
        QVERIFY(
            html.contains(QStringLiteral("<div class=\"field\"><span class=\"heading\">Id:</span> "
                                         "<span class=\"value\">42</span></div>")));
        QVERIFY(html.contains(QStringLiteral("Trust &lt;b&gt;bold&lt;/b&gt; &amp; &quot;care&quot;")));
        // The apostrophe is expected as the hexadecimal entity, so the exact spelling matters
        // here, not just that it is escaped.
        QVERIFY(html.contains(QStringLiteral("O&#x27;Neil")));
        QVERIFY(html.contains(QStringLiteral("First line.<br>Second line.")));
        QVERIFY(html.contains(QStringLiteral("Flagged:</span> <span class=\"value\">True")));
        QVERIFY(!html.contains(QStringLiteral("Year:")));
        QVERIFY(!html.contains(QStringLiteral("Key Findings:")));
        // Fields follow the map's order.
        QVERIFY(html.indexOf(QStringLiteral("Id:")) < html.indexOf(QStringLiteral("Title:")));
        QVERIFY(html.indexOf(QStringLiteral("Summary:")) < html.indexOf(QStringLiteral("Flagged:")));

        // False and 0 count as empty just like null and blank text, so a map holding nothing else
        // yields no field at all. In the sample, true and 42 are printed.
        FieldMap nothing;
        nothing.append({QStringLiteral("flagged"), QVariant(false)});
        nothing.append({QStringLiteral("id"), QVariant(0)});
        QVERIFY(!print_handler::_build_html(nothing).contains(QStringLiteral("class=\"field\"")));
    }

    void line_breaks_data()
    {
        QTest::addColumn<QString>("separator");
        QTest::newRow("LF") << "\n";
        // Two characters but one break: replacing CR and LF separately would give two br tags and
        // fail the count below.
        QTest::newRow("CR LF") << "\r\n";
        QTest::newRow("CR alone") << "\r";
        QTest::newRow("line separator") << QString(QChar(0x2028));
        QTest::newRow("paragraph separator") << QString(QChar(0x2029));
        QTest::newRow("NEL") << QString(QChar(0x85));
        QTest::newRow("vertical tab") << "\v";
        QTest::newRow("form feed") << "\f";
        QTest::newRow("file separator") << QString(QChar(0x1C));
        QTest::newRow("group separator") << QString(QChar(0x1D));
        QTest::newRow("record separator") << QString(QChar(0x1E));
    }
    // Each kind of line break is one break in the document (CR LF too), and the printed page
    // has the text after it on a line of its own.
    void line_breaks()
    {
        QFETCH(QString, separator);
        FieldMap map;
        map.append({QStringLiteral("summary"), QVariant(QStringLiteral("First line.%1Second line.").arg(separator))});
        const QString html = print_handler::_build_html(map);
        QVERIFY(html.contains(QStringLiteral("First line.<br>Second line.")));
        // The contains check already rules out a second break between the two sentences; the count
        // rules out one anywhere else in the document.
        QCOMPARE(html.count(QStringLiteral("<br>")), 1);

        testsupport::TempDataDir dir;
        const QString text = print_to_pdf(map, dir.file(QStringLiteral("details.pdf")));
        QVERIFY2(!text.isEmpty(), "nothing printed");
        // Spaces and tabs are allowed around the newline because the layout mode of pdftotext may
        // pad or indent lines. Only one newline may separate the sentences.
        static const QRegularExpression two_lines(QStringLiteral("Summary: First line\\.[ \\t]*\\n[ \\t]*Second line\\."));
        QVERIFY2(two_lines.match(text).hasMatch(), qPrintable(text));
    }

    void printed_pdf_reads_back()
    {
        testsupport::TempDataDir dir;
        // Capturing has to begin before the print, since the log line checked at the end is
        // written during it.
        testsupport::LogCapture log;
        const QString text = print_to_pdf(sample_details(), dir.file(QStringLiteral("details.pdf")));
        QVERIFY2(!text.isEmpty(), "nothing printed");
        QVERIFY(text.contains(QStringLiteral("Article Details")));
        QVERIFY(text.contains(QStringLiteral("Id: 42")));
        QVERIFY(text.contains(QStringLiteral("Title: Trust <b>bold</b> & \"care\"")));
        QVERIFY(text.contains(QStringLiteral("Authors: Smith, J.; O'Neil, K.")));
        // The summary's line break survives: its two lines are on two lines of the page.
        QVERIFY(text.contains(QStringLiteral("Summary: First line.\n")));
        QVERIFY(text.contains(QStringLiteral("Second line.")));
        QVERIFY(text.contains(QStringLiteral("Flagged: True")));
        QVERIFY(!text.contains(QStringLiteral("Year:")));
        // Five is the seven sample fields less the null year and the empty key_findings.
        QVERIFY(log.contains(QStringLiteral("INFO"), QStringLiteral("Printed article details (5 populated fields)")));
    }

    void cancelling_prints_nothing()
    {
        testsupport::LogCapture log;
        bool asked = false;
        print_handler::_set_print_dialog_runner([&asked](QPrinter&, QWidget*) {
            asked = true;
            return false;
        });
        // A runner that returns false makes the whole call return false, as pressing Cancel would.
        QVERIFY(!print_handler::print_article_details(nullptr, sample_details()));
        print_handler::_set_print_dialog_runner({});
        // Shows that the refusal came from the dialog step and not from an earlier exit that never
        // asked.
        QVERIFY(asked);
        QVERIFY(log.contains(QStringLiteral("INFO"), QStringLiteral("Print cancelled by user")));
    }

    // Long fields take seconds to lay out and paint: the window keeps handling its events
    // meanwhile, under a busy box, and the whole text still reaches the page.
    void long_fields_print_while_the_window_paints()
    {
        QTemporaryDir dir;
        FieldMap map = sample_details();
        QString long_text;
        while (long_text.size() < 200 * 1024) long_text += QStringLiteral("A long finding about trust in teams. ");
        // This sentence occurs once, at the very end, so finding it in the PDF shows that the text
        // was not cut off. The loop above adds 37 characters at a time until it reaches 204,800,
        // which takes 5,536 rounds.
        long_text += QStringLiteral("The closing words.");
        map.set(QStringLiteral("key_findings"), long_text);
        int ticks = 0;
        bool busy_seen = false;
        QTimer timer;
        // The timer fires only when events are being processed. Waiting for pdftotext runs no
        // event loop, so ticks counted here come from the printing itself.
        connect(&timer, &QTimer::timeout, this, [&]() {
            ++ticks;
            // The busy box is looked for by object name among the top-level windows, because the
            // test has no pointer to it.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == u"print_progress" && w->isVisible()) busy_seen = true;
        });
        timer.start(10);
        const QString text = print_to_pdf(map, dir.filePath(QStringLiteral("long.pdf")));
        timer.stop();
        QVERIFY(text.contains(QStringLiteral("The closing words.")));
        QVERIFY2(ticks > 0, "no event was handled while printing");
        QVERIFY(busy_seen);
    }
};

QTEST_MAIN(TestPrintHandler)
#include "tst_print_handler.moc"
