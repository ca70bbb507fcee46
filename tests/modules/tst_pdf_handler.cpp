/*
 * Runs pdf_handler against PDFs that the support code writes into a temporary folder, and checks
 * text, metadata, titles, DOIs and the handling of unreadable or locked files. initTestCase builds
 * three PDFs that several tests share; other tests write their own beside them. Calls whose
 * logging matters go through capture(), which swaps the Qt message handler and file descriptor 2
 * for the length of the call and returns what reached both. The assertions then look at the
 * returned value, the critical records and whether stderr stayed empty. Several tests also compare
 * read_article with the single-purpose functions, so that the two ways of reading a file cannot
 * drift apart.
 */
#include "modules/logging.h"
#include "modules/path_util.h"
#include "modules/pdf_handler.h"
#include "support/pdf_maker.h"
#include "support/temp_data_dir.h"

#include <QtConcurrent/QtConcurrentMap>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QMutex>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTemporaryFile>
#include <QtTest/QTest>

#include <unistd.h>
#include <cstdio>
#include <functional>

namespace {

// One log message as the handler received it, before Qt's message pattern could add a prefix. The
// exact comparisons of log text below depend on that.
struct Record {
    QtMsgType type;
    QString text;
};

// Everything logged and everything written to file descriptor 2 while `f` runs. Our own
// handler replaces Qt Test's, so any byte on stderr came from somewhere else (MuPDF's default
// diagnostics print there).
struct Captured {
    // In order of arrival. When the captured code logs from several threads, the order between
    // threads is not fixed, so such a test should count records instead of indexing them.
    QList<Record> records;
    QByteArray stderr_bytes;

    // Critical messages alone, the level at which the tests expect a failed extraction to be
    // logged. A failure logged as a warning would turn up in others() instead.
    QStringList errors() const
    {
        QStringList out;
        for (const Record& r : records)
            if (r.type == QtCriticalMsg) out << r.text;
        return out;
    }
    // What is neither critical nor debug, so info and warnings. Tests expect this to be empty to
    // show that a failure is reported at one level and not echoed at another.
    QStringList others() const
    {
        QStringList out;
        for (const Record& r : records)
            if (r.type != QtCriticalMsg && r.type != QtDebugMsg) out << r.text;
        return out;
    }
    QStringList debug_lines() const
    {
        QStringList out;
        for (const Record& r : records)
            if (r.type == QtDebugMsg) out << r.text;
        return out;
    }
};

// Guards the append in record_message, because messages can arrive from QtConcurrent worker
// threads at the same time. The pointer below needs no lock in capture(): it is set before the
// handler is installed and cleared after the previous handler is back.
QMutex g_mutex;
QList<Record>* g_records = nullptr;

// Has the signature qInstallMessageHandler asks for, which leaves no room for a context argument;
// that is why the destination is the global g_records. With the pointer null the message is
// dropped.
void record_message(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&g_mutex);
    if (g_records) g_records->append({type, message});
}

// Runs `f` with two redirections in place and undoes them in reverse order: descriptor 2 first,
// then the message handler, then the handler back, then the descriptor. Calls must not be nested,
// since the inner one would reset g_records to null and the outer one would record nothing more.
template <typename F>
Captured capture(F&& f)
{
    Captured out;
    QTemporaryFile sink;
    // qFatal ends the program: without the sink no check on stderr would mean anything, and a
    // plain function cannot use QVERIFY to fail the test.
    if (!sink.open()) qFatal("cannot open a temporary file for stderr");
    // Pushes out what C stdio has buffered so far while descriptor 2 is still the real stderr;
    // otherwise earlier output could be counted as coming from `f`.
    std::fflush(stderr);
    // Keeps a second descriptor for the real stderr, because the dup2 that follows closes the old
    // descriptor 2.
    const int saved = ::dup(2);
    ::dup2(sink.handle(), 2);
    // Points into the local result, so it has to be cleared again before `out` is returned.
    g_records = &out.records;
    const QtMessageHandler previous = qInstallMessageHandler(record_message);
    f();
    qInstallMessageHandler(previous);
    g_records = nullptr;
    // Flushed while descriptor 2 is still the sink, so that text buffered during `f` lands in the
    // sink and not on the restored stderr.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // Descriptor 2 and the sink's own handle share one file offset, which stands at the end after
    // the writes. Reading without going back would return nothing.
    sink.seek(0);
    out.stderr_bytes = sink.readAll();
    return out;
}

}  // namespace

// Qt Test calls the private slots in the order they are declared, with initTestCase first. A slot
// whose name ends in _data fills the table for the slot of the same name, which then runs once per
// row.
class TestPdfHandler : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void whole_text_and_metadata();
    void first_pages_data();
    void first_pages();
    void image_only_pages_give_no_text_and_no_error();

    void doi_data();
    void doi();

    void title_from_page_text_data();
    void title_from_page_text();
    void title_from_pdf_data();
    void title_from_pdf();

    void broken_files_data();
    void broken_files();
    void mupdf_diagnostics_become_debug_lines();

    void paths_are_normalised_data();
    void paths_are_normalised();
    void failure_log_quotes_the_normalised_path();

    void concurrent_calls_share_nothing();

    void encrypted_files_data();
    void encrypted_files();
    void text_off_the_page_is_left_out();
    void page_text_matches_mutool_data();
    void page_text_matches_mutool();

private:
    // Gives the path of a name inside the temporary folder without creating anything, so it also
    // serves for files that are meant to be absent.
    QString file(const QString& name) const { return dir_.filePath(name); }

    // The X's are replaced with random characters, and the folder goes with the test object.
    // Creating it can fail without an exception, which is why initTestCase checks isValid() before
    // using it.
    QTemporaryDir dir_{QDir(testsupport::scratch_root()).filePath(QStringLiteral("pdf-XXXXXX"))};
    QString three_pages_;  // "Page one …", a blank page, "Page three …"
    QString long_pdf_;     // 20 sample pages
    QString off_page_;     // lines inside, beside, above and across the media box
};

namespace {

// Lines at known places on an A4 page (595 x 842 points): the long ones lie off the page, as a
// printer's slug line does, and would win the title heuristic if they were read.
const QList<QByteArray> OFF_PAGE_CONTENT = {
    "BT /F1 14 Tf 60 780 Td (Informal Coordination in Small Software Teams and Their Routines) Tj ET\n"
    "BT /F1 10 Tf -560 500 Td (Printed by the bindery on 12 March 2019 for internal circulation only) Tj ET\n"
    "BT /F1 10 Tf 40 900 Td (Slug line above the trim box with a job number and a print date 2019) Tj ET\n"
    "BT /F1 11 Tf 420 600 Td (A sentence that runs off the right edge of the page) Tj ET\n"
    "BT /F1 11 Tf 60 100 Td (Body text near the foot) Tj ET",
    "BT /F1 11 Tf 60 780 Td (Second page inside) Tj ET\n"
    "BT /F1 11 Tf 60 -40 Td (Below the bottom edge of the second page) Tj ET",
};

}  // namespace

// Builds the shared inputs. When a check fails in here, Qt Test skips the test functions, so none
// of them has to ask whether these files exist.
void TestPdfHandler::initTestCase()
{
    QVERIFY(dir_.isValid());
    three_pages_ = file("three.pdf");
    // The empty middle string makes a blank page, which shows how page joins behave around a page
    // without text. The title set here is the one the metadata, title and encryption tests expect
    // back.
    QVERIFY(testsupport::write_text_pdf(three_pages_,
                                        {"Page one first line\nPage one second line", "", "Page three only line"},
                                        {.title = "Coordination in Small Firms"}));
    // Written without a title, so it also serves as the document whose metadata has no title
    // entry. Its 20 pages make it big enough to be cut at different places.
    long_pdf_ = file("long.pdf");
    QVERIFY(testsupport::write_text_pdf(long_pdf_, testsupport::sample_pages(20)));
    off_page_ = file("off-page.pdf");
    QVERIFY(testsupport::write_content_pdf(off_page_, OFF_PAGE_CONTENT));
}

// Pins the exact text layout. The five literals below are page one, a join, a join after the blank
// page, and page three: "…second line\n\n" + "\n" + "" + "\n" + "Page three only line\n\n".
// Changing the joining rule would also break the comparison with mutool further down.
void TestPdfHandler::whole_text_and_metadata()
{
    pdf_handler::TextAndMetadata got;
    const Captured c = capture([&] { got = pdf_handler::extract_text_and_metadata_from_pdf(three_pages_); });
    QVERIFY(c.errors().isEmpty());
    QVERIFY(c.stderr_bytes.isEmpty());
    // Page texts are MuPDF's: each line ends in "\n" and each block adds one more; the blank
    // page contributes nothing, and consecutive pages are joined with exactly one "\n".
    QCOMPARE(got.text, QStringLiteral("Page one first line\nPage one second line\n\n"
                                      "\n"
                                      "\n"
                                      "Page three only line\n\n"));
    QVERIFY(!got.metadata.isEmpty());
    // The metadata is a list of pairs, so its order is visible to callers; the title is expected
    // to come first.
    QCOMPARE(got.metadata.first().first, QStringLiteral("title"));
    QCOMPARE(pdf_handler::metadata_value(got.metadata, "title"), QStringLiteral("Coordination in Small Firms"));
    // The text-only function has to agree with the combined one, character for character.
    QCOMPARE(pdf_handler::extract_text_from_pdf(three_pages_), got.text);

    // No title set: the map simply has no title entry.
    QVERIFY(
        pdf_handler::metadata_value(pdf_handler::extract_text_and_metadata_from_pdf(long_pdf_).metadata, "title").isEmpty());
}

// The requested count is held between one and the length of the document: 5 of 3 pages reads 3,
// while 0 and -3 both read 1. Leaving the argument out reads 2.
void TestPdfHandler::first_pages_data()
{
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("pages_read");

    QTest::newRow("default two") << -100 << 2;  // -100: call without the argument
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("all three") << 3 << 3;
    QTest::newRow("five of three") << 5 << 3;
    QTest::newRow("zero reads one") << 0 << 1;
    QTest::newRow("negative reads one") << -3 << 1;
}

// Checks the first-pages function against the whole text, and then read_article against both, for
// the same requested count.
void TestPdfHandler::first_pages()
{
    QFETCH(int, requested);
    QFETCH(int, pages_read);
    const QString doc = file("numbered.pdf");
    // The rows share one file: the first row to run writes it and the later ones find it there.
    if (!QFileInfo::exists(doc))
        QVERIFY(testsupport::write_text_pdf(doc, {"Numbered page 1", "Numbered page 2", "Numbered page 3"}));

    QString got;
    const Captured c = capture([&] {
        got = requested == -100 ? pdf_handler::extract_text_first_pages(doc)
                                : pdf_handler::extract_text_first_pages(doc, requested);
    });
    QVERIFY(c.errors().isEmpty());
    // The comparison expects presence and absence in one go. With pages_read = 2, pages 1 and 2
    // must be found and page 3 must not.
    for (int n = 1; n <= 3; ++n) QCOMPARE(got.contains(QStringLiteral("Numbered page %1").arg(n)), n <= pages_read);
    const QString whole = pdf_handler::extract_text_from_pdf(doc);
    // The first pages must be a true prefix of the whole text, including the line breaks between
    // pages. A break added at the end of the shorter text would fail here whenever it does not
    // match the following character.
    QVERIFY(whole.startsWith(got));
    if (pages_read == 3) QCOMPARE(got, whole);

    // One reading gives the same first pages beside the whole text.
    pdf_handler::ArticleText once;
    const Captured read = capture([&] {
        once = requested == -100 ? pdf_handler::read_article(doc) : pdf_handler::read_article(doc, requested);
    });
    QVERIFY(read.errors().isEmpty());
    QCOMPARE(once.first_pages, got);
    QCOMPARE(once.text, whole);
    QCOMPARE(once.error, pdf_handler::ExtractError::none);
}

// Pages holding only an image are a normal outcome, not a failure: the results are empty, the
// error is none and no critical record is logged. Callers can thus tell a scan from a file that
// could not be read.
void TestPdfHandler::image_only_pages_give_no_text_and_no_error()
{
    const QString doc = file("scan.pdf");
    QVERIFY(testsupport::write_image_only_pdf(doc, 2));
    QString whole, first, title;
    const Captured c = capture([&] {
        whole = pdf_handler::extract_text_from_pdf(doc);
        first = pdf_handler::extract_text_first_pages(doc, 2);
        title = pdf_handler::extract_title_from_pdf(doc);
    });
    QVERIFY(c.errors().isEmpty());
    QVERIFY(c.stderr_bytes.isEmpty());
    // Trimmed before comparing, because the line break that joins the two pages remains even when
    // neither of them has text.
    QCOMPARE(whole.trimmed(), QString());
    // Two pages requested from a document of two, so both functions cover the same pages.
    QCOMPARE(first, whole);
    QCOMPARE(title, QString());

    pdf_handler::ArticleText once;
    // Called without a page count, so it takes its default of two, which matches the count passed
    // to extract_text_first_pages above.
    const Captured read = capture([&] { once = pdf_handler::read_article(doc); });
    QVERIFY(read.errors().isEmpty());
    QCOMPARE(once.text, whole);
    QCOMPARE(once.first_pages, first);
    QCOMPARE(once.title, QString());
    QCOMPARE(once.error, pdf_handler::ExtractError::none);
}

// Taken together the rows fix the accepted form: "10.", a registrant of four to nine digits, a
// slash and a suffix that runs to white space, a quote or an angle bracket. Closing punctuation is
// then taken off the end and the result is lower-cased. No match gives an empty string.
void TestPdfHandler::doi_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("doi");

    QTest::newRow("resolver link, full stop") << "See https://doi.org/10.1016/J.Jvb.2020.103456."
                                              << "10.1016/j.jvb.2020.103456";
    // One digit below the lower limit; the four digits of "10.1016" in the row before are enough.
    QTest::newRow("three-digit registrant") << "ref 10.123/abc here"
                                            << "";
    // One digit above the upper limit. The number is refused as a whole and not shortened to nine
    // digits.
    QTest::newRow("ten-digit registrant") << "10.1234567890/abc"
                                          << "";
    QTest::newRow("nine-digit registrant") << "10.123456789/abc"
                                           << "10.123456789/abc";
    // Takes more than one step at the end: the full stop goes first, and the parenthesis it was
    // hiding goes after it.
    QTest::newRow("parenthesis then full stop") << "(doi:10.1000/XYZ123)."
                                                << "10.1000/xyz123";
    QTest::newRow("every trailing mark") << "10.1234/abc.def)]};,."
                                         << "10.1234/abc.def";
    // Parentheses, a hyphen and a colon survive inside the suffix, since trimming touches the end
    // alone. The "<" ends the match, so what follows "49:8" is lost.
    QTest::newRow("inner marks kept, stops at angle") << "10.1002/(SICI)1097-4571(199806)49:8<693::AID>3.0.CO;2-O"
                                                      << "10.1002/(sici)1097-4571(199806)49:8";
    QTest::newRow("stops at quote") << "href=\"https://doi.org/10.5555/Abc\">"
                                    << "10.5555/abc";
    QTest::newRow("stops at line break") << "10.5555/abc\ndef"
                                         << "10.5555/abc";
    QTest::newRow("first of two") << "10.1111/first and 10.2222/second"
                                  << "10.1111/first";
    // "10.1234" is found inside "A110.1234", directly after another digit. Without a boundary in
    // front of the prefix it does not count as a DOI.
    QTest::newRow("no boundary before prefix") << "A110.1234/abc"
                                               << "";
    // Lower-casing has to cover letters outside ASCII: "Ä" becomes "ä".
    QTest::newRow("non-ASCII suffix lower-cased") << "DOI 10.1234/ÄBC."
                                                  << "10.1234/äbc";
    QTest::newRow("none") << "no identifier in this text"
                          << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestPdfHandler::doi()
{
    QFETCH(QString, text);
    QFETCH(QString, doi);
    QCOMPARE(pdf_handler::extract_doi_from_text(text), doi);
}

// The heuristic splits the page into lines, strips punctuation and spaces from both ends, drops
// lines that look like mastheads, links or notices, keeps lengths from 10 to 200, and returns the
// longest one left. The rows take these rules one at a time, with the limits tested on both sides.
void TestPdfHandler::title_from_page_text_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("title");

    QTest::newRow("longest plausible line") << "Short\nA Much Longer Candidate Title Line\nAnother line here"
                                            << "A Much Longer Candidate Title Line";
    QTest::newRow("trailing colon removed") << "Organisational Routines and Change: \nA sub line here"
                                            << "Organisational Routines and Change";
    // Dashes, colons, full stops and spaces go from the ends, while the semicolon inside the line
    // stays.
    QTest::newRow("both ends stripped") << "  -- Padded; Title Line. ::  "
                                        << "Padded; Title Line";
    // The words match inside longer ones: "Reissue" contains "issue" and "Journalism" contains
    // "journal". Both lines are longer than the expected title and would win if whole words were
    // required.
    QTest::newRow("masthead words anywhere")
        << "Journal of Management Studies and Practice Vol. 12\nReissue of the classic analysis with commentary\n"
           "The Real Title Of It\nJournalism in an era of crisis and renewal"
        << "The Real Title Of It";
    // "Doi" at the start of a line is harmless; it is the form with a colon that marks an
    // identifier line.
    QTest::newRow("doi without colon is fine") << "Doi and Its Discontents\nshort"
                                               << "Doi and Its Discontents";
    QTest::newRow("links and notices dropped")
        << "Available at https://example.org/papers/1234\nCopyright 2024 The Authors. All rights\nActual Title Here"
        << "Actual Title Here";
    // No line survives: the first two and the last are dropped for their words and "short" is
    // under ten characters. The answer is then empty, not the least bad line.
    QTest::newRow("all masthead or short") << "Journal of Things and Stuff\nVolume 3, Issue 2\nshort\nABSTRACT of work"
                                           << "";
    QTest::newRow("nine characters too short") << "123456789"
                                               << "";
    QTest::newRow("ten characters enough") << "1234567890"
                                           << "1234567890";
    QTest::newRow("201 characters too long") << QString(201, u'b') + "\nshorter line ok"
                                             << "shorter line ok";
    QTest::newRow("200 characters kept") << QString(200, u'a') + "\nshorter line ok" << QString(200, u'a');
    // Unstripped, the first line has 17 characters against 14 and would win. Without its dashes it
    // has 9, which is less than the second line and also below the minimum.
    QTest::newRow("ranked after stripping") << "----Short one----\nLonger title x"
                                            << "Longer title x";
    // Both lines have 16 characters. Replacing the current best on "equal or longer" instead of
    // "longer" would return the second.
    QTest::newRow("tie goes to the first") << "First equal line\nSecond equalline"
                                           << "First equal line";
    QTest::newRow("crlf line ends") << "Title Line Number One\r\nx"
                                    << "Title Line Number One";
    QTest::newRow("empty page") << ""
                                << "";
    // Lengths are characters: five emoji are five, not ten UTF-16 units.
    QTest::newRow("emoji count once (too short)") << QString("😀😀😀😀😀abcd") << "";
    // 100 emoji and 100 letters make 200 characters, which is just allowed, but 300 UTF-16 units,
    // which would be refused if QString::size() were the measure. In the row before, five emoji
    // and four letters are 9 characters but 14 units.
    QTest::newRow("emoji count once (200)")
        << QString("😀").repeated(100) + QString(100, u'x') << QString("😀").repeated(100) + QString(100, u'x');

    // Only the first 30 non-empty lines are looked at; blank lines do not count.
    QStringList filler;
    for (int i = 0; i < 29; ++i) filler << QStringLiteral("line %1").arg(i);
    // Joined with two empty lines and one of spaces between neighbours, so the title is far beyond
    // the 30th raw line but is the 30th with content.
    QTest::newRow("30th non-empty line seen") << filler.join("\n\n  \n") + "\nThe Thirtieth Line Title"
                                              << "The Thirtieth Line Title";
    // The extra "filler" is number 30, which pushes the long line to 31 and out of reach.
    QTest::newRow("31st non-empty line ignored") << filler.join("\n") + "\nfiller\nThe Thirty-first Line"
                                                 << "";
}

void TestPdfHandler::title_from_page_text()
{
    QFETCH(QString, page);
    QFETCH(QString, title);
    QCOMPARE(pdf_handler::_title_from_page_text(page), title);
}

// The metadata title wins when it has at least six characters after trimming and is not "untitled"
// in some mix of cases. Otherwise the first page's text decides, and if that yields nothing the
// title is empty.
void TestPdfHandler::title_from_pdf_data()
{
    QTest::addColumn<QString>("metadata_title");
    QTest::addColumn<QString>("first_page");
    QTest::addColumn<QString>("title");

    // Gives a known fallback: the first line is dropped for "Journal", the second has 31
    // characters once its colon is stripped, and the authors' line has 20.
    const QString page = "Journal of Applied Studies 12(3)\nWhy Teams Coordinate Informally:\nA. Author, B. Author";
    QTest::newRow("metadata title") << "Coordination in Small Firms" << page << "Coordination in Small Firms";
    QTest::newRow("metadata title trimmed") << "   Spaced Metadata Title  " << page << "Spaced Metadata Title";
    QTest::newRow("six characters enough") << "Routes" << page << "Routes";
    QTest::newRow("five characters too few") << "Intro" << page << "Why Teams Coordinate Informally";
    QTest::newRow("untitled") << "untitled" << page << "Why Teams Coordinate Informally";
    QTest::newRow("UnTitled") << "UnTitled" << page << "Why Teams Coordinate Informally";
    QTest::newRow("blank metadata") << "   " << page << "Why Teams Coordinate Informally";
    QTest::newRow("no metadata") << "" << page << "Why Teams Coordinate Informally";
    QTest::newRow("nothing plausible") << ""
                                       << "Volume 3\nshort"
                                       << "";
}

// The second page carries a line longer than those on the first page, so a title search that went
// past page one would return the wrong answer.
void TestPdfHandler::title_from_pdf()
{
    QFETCH(QString, metadata_title);
    QFETCH(QString, first_page);
    QFETCH(QString, title);
    // The row's name goes into the file name, with underscores for spaces, so that a PDF left in
    // the folder can be traced to its row.
    const QString doc = file(QStringLiteral("title-%1.pdf").arg(QTest::currentDataTag()).replace(u' ', u'_'));
    QVERIFY(testsupport::write_text_pdf(doc, {first_page, "A second page with a Much Longer Line Than Any Other"},
                                        {.title = metadata_title}));
    QString got;
    const Captured c = capture([&] { got = pdf_handler::extract_title_from_pdf(doc); });
    QVERIFY(c.errors().isEmpty());
    QCOMPARE(got, title);
    // read_article finds the title as part of its single pass over the document and has to follow
    // the same rules.
    QCOMPARE(pdf_handler::read_article(doc).title, title);
}

// Different ways for a path to give no readable document. The rows differ in where reading breaks
// down, but the caller is meant to see the same result for each.
void TestPdfHandler::broken_files_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("text file") << "text.pdf";
    QTest::newRow("zero bytes") << "empty.pdf";
    QTest::newRow("short truncation") << "cut-short.pdf";
    // Opens once MuPDF has rebuilt the cross-reference table, but with no pages left.
    QTest::newRow("long truncation") << "cut-long.pdf";
    QTest::newRow("missing file") << "missing.pdf";
    QTest::newRow("directory") << "folder.pdf";
}

// Prepares one bad path per row and sends it through five entry points. Each must return its empty
// value, log one critical record of two lines, and write nothing to stderr.
void TestPdfHandler::broken_files()
{
    QFETCH(QString, name);
    const QString path = file(name);
    const qint64 size = QFileInfo(long_pdf_).size();
    // The branches create the bad file for the current row. "missing.pdf" has no branch, which
    // leaves that path without a file.
    if (name == "text.pdf") QVERIFY(testsupport::write_not_a_pdf(path));
    if (name == "empty.pdf") QVERIFY(testsupport::write_empty_file(path));
    if (name == "cut-short.pdf") QVERIFY(testsupport::write_truncated_copy(long_pdf_, path, 200));
    // Multiplies before dividing, so the cut falls at nine tenths of the size; 9 / 10 on its own
    // would be 0 in integer arithmetic.
    if (name == "cut-long.pdf") QVERIFY(testsupport::write_truncated_copy(long_pdf_, path, size * 9 / 10));
    if (name == "folder.pdf") QVERIFY(QDir().mkpath(path));

    // Pairs a log pattern with a closure that makes the call and says whether the result was
    // empty. This lets functions with different return types go through one loop.
    struct Call {
        const char* pattern;
        std::function<bool()> empty_result;
    };
    const QList<Call> calls = {
        {"Failed to extract text/metadata from PDF: %s",
         [&] {
             const auto r = pdf_handler::extract_text_and_metadata_from_pdf(path);
             return r.text.isEmpty() && r.metadata.isEmpty();
         }},
        {"Failed to extract text/metadata from PDF: %s", [&] { return pdf_handler::extract_text_from_pdf(path).isEmpty(); }},
        {"Failed to read first pages from PDF: %s",
         [&] { return pdf_handler::extract_text_first_pages(path, 2).isEmpty(); }},
        {"Failed to extract title from PDF: %s", [&] { return pdf_handler::extract_title_from_pdf(path).isEmpty(); }},
        // Everything from one reading, so one failure and one record.
        {"Failed to extract text/metadata from PDF: %s",
         [&] {
             const auto r = pdf_handler::read_article(path);
             return r.text.isEmpty() && r.first_pages.isEmpty() && r.title.isEmpty() &&
                    r.error == pdf_handler::ExtractError::unreadable;
         }},
    };
    for (const Call& call : calls) {
        // Starts as false so that the check below passes only if the closure ran and found the
        // empty result.
        bool empty = false;
        const Captured c = capture([&] { empty = call.empty_result(); });
        QVERIFY2(empty, call.pattern);
        // One record per failed call, even where an entry point is built on another one; two
        // records would mean that both layers logged the failure.
        QCOMPARE(c.errors().size(), 1);
        const QStringList lines = c.errors().first().split(u'\n');
        // The first line is the formatted message and the second the reason. The prefix tested
        // below, "pdf_handler::PdfError: ", is 23 characters long, so a size above 23 requires
        // some text after it.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], logging::fmt(call.pattern, path));
        // The reason: MuPDF's own message (or ours for a document without pages).
        QVERIFY2(lines[1].startsWith("pdf_handler::PdfError: ") && lines[1].size() > 23, qPrintable(lines[1]));
        // Debug lines are left out of this check, because MuPDF's own diagnostics may be logged at
        // that level.
        QCOMPARE(c.others(), QStringList());
        QCOMPARE(c.stderr_bytes, QByteArray());
    }
}

// A repaired file still counts as success: the whole text arrives, no critical record is logged,
// and MuPDF's remarks go to the debug log with a prefix instead of to stderr.
void TestPdfHandler::mupdf_diagnostics_become_debug_lines()
{
    // Losing the last bytes (the trailer) makes MuPDF repair the file, which it reports.
    const QString path = file("no-trailer.pdf");
    QVERIFY(testsupport::write_truncated_copy(long_pdf_, path, QFileInfo(long_pdf_).size() - 40));
    QString text;
    const Captured c = capture([&] { text = pdf_handler::extract_text_from_pdf(path); });
    // The last of the 20 pages is present, so cutting off 40 bytes cost structure and not content.
    QVERIFY(text.contains("Sample page 20"));
    QCOMPARE(c.errors(), QStringList());
    QCOMPARE(c.stderr_bytes, QByteArray());
    const QStringList debug = c.debug_lines();
    // Needed because the loop below would also pass on an empty list.
    QVERIFY(!debug.isEmpty());
    for (const QString& line : debug)
        QVERIFY2(line.startsWith("MuPDF warning: ") || line.startsWith("MuPDF error: "), qPrintable(line));
    QVERIFY(debug.join(u'\n').contains("repair"));
}

// Covers a leading "~", relative paths, dot segments and repeated slashes. The row with "~" in the
// middle shows that it is expanded at the start alone.
void TestPdfHandler::paths_are_normalised_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");  // "HOME" and "CWD" stand for those folders

    QTest::newRow("tilde alone") << "~"
                                 << "HOME";
    QTest::newRow("tilde slash") << "~/papers/a.pdf"
                                 << "HOME/papers/a.pdf";
    QTest::newRow("tilde not leading") << "/x/~/a.pdf"
                                       << "/x/~/a.pdf";
    QTest::newRow("relative") << "papers/a.pdf"
                              << "CWD/papers/a.pdf";
    QTest::newRow("dot segments") << "/x/./y/../a.pdf"
                                  << "/x/a.pdf";
    QTest::newRow("doubled slashes") << "/x//y///a.pdf"
                                     << "/x/y/a.pdf";
}

void TestPdfHandler::paths_are_normalised()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // Cleaned in the same form the function is expected to return, so that a trailing slash in
    // HOME does not cause a false mismatch.
    const QString home = QDir::cleanPath(QDir::homePath());
    const QString cwd = QDir::cleanPath(QDir::currentPath());
    // Changes the local copy that QFETCH made; the table keeps the placeholders.
    expected.replace("HOME", home).replace("CWD", cwd);
    QCOMPARE(path_util::normalise(input), expected);
}

// Changes HOME and the current folder for the whole process, makes three calls, and restores both
// before checking anything.
void TestPdfHandler::failure_log_quotes_the_normalised_path()
{
    // A relative path with a "~" and dot segments, read from a known home and current folder.
    const QByteArray old_home = qgetenv("HOME");
    const QString old_cwd = QDir::currentPath();
    // Creates "home" and "home/sub" together; the folder has to exist before setCurrent can enter
    // it.
    QVERIFY(QDir().mkpath(file("home/sub")));
    qputenv("HOME", file("home").toUtf8());
    QVERIFY(QDir::setCurrent(file("home/sub")));
    QVERIFY(QFile::copy(three_pages_, file("home/paper.pdf")));

    QString title;
    // Resolved from home/sub, "../paper.pdf" is home/paper.pdf. The next call reaches the same
    // file as "~/sub/../paper.pdf", this time through HOME.
    const Captured ok = capture([&] { title = pdf_handler::extract_title_from_pdf("../paper.pdf"); });
    const Captured tilde = capture([&] { title += pdf_handler::extract_title_from_pdf("~/sub/../paper.pdf"); });
    const Captured missing = capture([&] { pdf_handler::extract_text_first_pages("~/sub/./../missing.pdf"); });

    // Comes before the comparisons, because a failing QCOMPARE returns from the function at once
    // and would leave the later tests with this HOME and folder.
    qputenv("HOME", old_home);
    QDir::setCurrent(old_cwd);
    QCOMPARE(ok.errors(), QStringList());
    QCOMPARE(tilde.errors(), QStringList());
    // The second call appended to the first result, so the title appears twice when both paths
    // were found.
    QCOMPARE(title, QStringLiteral("Coordination in Small FirmsCoordination in Small Firms"));
    QCOMPARE(missing.errors().size(), 1);
    // The record's first line must hold the resolved path, home/missing.pdf, and not the
    // "~/sub/./../missing.pdf" that was passed in.
    QCOMPARE(missing.errors().first().section(u'\n', 0, 0),
             "Failed to read first pages from PDF: " + QDir::cleanPath(file("home/missing.pdf")));
}

// Extracts from several files at once and expects the same texts as one after another. The broken
// file is in the list so that failures run beside successes.
void TestPdfHandler::concurrent_calls_share_nothing()
{
    QStringList paths;
    for (int i = 0; i < 6; ++i) {
        paths << file(QStringLiteral("parallel-%1.pdf").arg(i));
        // Each file has its own label in its text, File0 to File5, so that text leaking from one
        // call into another shows up in the comparison.
        QVERIFY(
            testsupport::write_text_pdf(paths.last(), testsupport::sample_pages(4, 20, QStringLiteral("File%1").arg(i))));
    }
    paths << file("parallel-broken.pdf");
    QVERIFY(testsupport::write_not_a_pdf(paths.last()));
    QStringList serial;
    // Done outside capture(), so the record for the broken file from this pass is not in the count
    // below.
    for (const QString& p : paths) serial << pdf_handler::extract_text_from_pdf(p);

    QStringList parallel;
    const Captured c = capture([&] {
        // Seven paths taken three times give 21 jobs, so the same file may also be open in several
        // threads at once.
        const QStringList work = paths + paths + paths;
        parallel =
            QtConcurrent::blockingMapped(work, [](const QString& p) { return pdf_handler::extract_text_from_pdf(p); });
    });
    // Possible as a plain comparison because blockingMapped returns results in the order of its
    // input, whatever order the jobs finish in.
    QCOMPARE(parallel, serial + serial + serial);
    QCOMPARE(c.errors().size(), 3);  // the broken file, once per pass
    QCOMPARE(c.stderr_bytes, QByteArray());
}

void TestPdfHandler::encrypted_files_data()
{
    QTest::addColumn<QByteArray>("user_password");
    QTest::addColumn<bool>("locked");
    QTest::newRow("user password") << QByteArray("reader-secret") << true;
    // An owner password only restricts printing and editing; the text is readable.
    QTest::newRow("owner password only") << QByteArray() << false;
}

// A file that needs a password must give empty results and its own error code; one with just an
// owner password must read like the plain original.
void TestPdfHandler::encrypted_files()
{
    QFETCH(QByteArray, user_password);
    QFETCH(bool, locked);
    const QString path = file(QStringLiteral("encrypted-%1.pdf").arg(locked ? "locked" : "open"));
    QVERIFY(testsupport::write_encrypted_copy(three_pages_, path, user_password, "owner-secret"));
    QCOMPARE(pdf_handler::needs_password(path), locked);

    if (!locked) {
        QCOMPARE(pdf_handler::extract_text_from_pdf(path), pdf_handler::extract_text_from_pdf(three_pages_));
        QCOMPARE(pdf_handler::extract_title_from_pdf(path), QStringLiteral("Coordination in Small Firms"));
        QCOMPARE(pdf_handler::extract_text_and_metadata_from_pdf(path).error, pdf_handler::ExtractError::none);
        const pdf_handler::ArticleText once = pdf_handler::read_article(path);
        QCOMPARE(once.text, pdf_handler::extract_text_from_pdf(three_pages_));
        QCOMPARE(once.title, QStringLiteral("Coordination in Small Firms"));
        return;
    }
    // From here on the file is locked. This is the same critical record as for a broken file, but
    // the error value is password_required where a broken file gives unreadable.
    pdf_handler::TextAndMetadata whole;
    const Captured c = capture([&] { whole = pdf_handler::extract_text_and_metadata_from_pdf(path); });
    QCOMPARE(whole.text, QString());
    QVERIFY(whole.metadata.isEmpty());  // not the cipher bytes of the title
    QCOMPARE(whole.error, pdf_handler::ExtractError::password_required);
    QCOMPARE(c.errors().size(), 1);
    QCOMPARE(c.errors().first().section(u'\n', 0, 0), logging::fmt("Failed to extract text/metadata from PDF: %s", path));
    QVERIFY2(c.errors().first().section(u'\n', 1).contains("password"), qPrintable(c.errors().first()));

    struct Call {
        const char* pattern;
        std::function<QString()> run;
    };
    const QList<Call> calls = {
        {"Failed to read first pages from PDF: %s", [&] { return pdf_handler::extract_text_first_pages(path, 2); }},
        {"Failed to extract title from PDF: %s", [&] { return pdf_handler::extract_title_from_pdf(path); }},
    };
    for (const Call& call : calls) {
        // A start value that is not empty, so the comparison below proves that the call assigned
        // an empty string.
        QString got = "unset";
        const Captured each = capture([&] { got = call.run(); });
        QCOMPARE(got, QString());
        QCOMPARE(each.errors().size(), 1);
        QCOMPARE(each.errors().first().section(u'\n', 0, 0), logging::fmt(call.pattern, path));
        QVERIFY(each.errors().first().contains("password-protected"));
        QCOMPARE(each.stderr_bytes, QByteArray());
    }
    pdf_handler::ArticleText once;
    const Captured read = capture([&] { once = pdf_handler::read_article(path); });
    QCOMPARE(once.error, pdf_handler::ExtractError::password_required);
    QVERIFY(once.text.isEmpty() && once.first_pages.isEmpty() && once.title.isEmpty());
    QCOMPARE(read.errors().size(), 1);
    QCOMPARE(read.errors().first().section(u'\n', 0, 0), logging::fmt("Failed to extract text/metadata from PDF: %s", path));

    // Asking first is silent, so a caller can tell the user before anything is logged.
    const Captured asked = capture([&] { QVERIFY(pdf_handler::needs_password(path)); });
    QCOMPARE(asked.errors(), QStringList());
}

// Text is filtered by its place on the page, not by its content. Whole lines outside the media box
// vanish, and a line that crosses the edge loses the characters beyond it.
void TestPdfHandler::text_off_the_page_is_left_out()
{
    const QString text = pdf_handler::extract_text_from_pdf(off_page_);
    QVERIFY2(text.contains("Informal Coordination in Small Software Teams and Their Routines"), qPrintable(text));
    QVERIFY(text.contains("Body text near the foot"));
    QVERIFY(text.contains("Second page inside"));
    // Starts at x = -560, left of the page. The slug line sits at y = 900 above a page 842 points
    // high, and the last one at y = -40; PDF coordinates count upwards from the bottom edge.
    QVERIFY2(!text.contains("bindery"), qPrintable(text));
    QVERIFY(!text.contains("Slug line"));
    QVERIFY(!text.contains("Below the bottom edge"));
    // Characters past the edge go; the ones on the page stay.
    QVERIFY(text.contains("A sentence that"));
    // The sentence starts at x = 420 on a page 595 points wide, which leaves 175 points; its
    // closing words fall beyond them.
    QVERIFY(!text.contains("right edge of the page"));
    QCOMPARE(pdf_handler::extract_title_from_pdf(off_page_),
             QStringLiteral("Informal Coordination in Small Software Teams and Their Routines"));
    // The first-pages function has to leave out the same text as the whole-text function does.
    QVERIFY(!pdf_handler::extract_text_first_pages(off_page_, 2).contains("Below the bottom edge"));
}

void TestPdfHandler::page_text_matches_mutool_data()
{
    QTest::addColumn<QString>("which");
    QTest::newRow("text pages with a blank one") << "three";
    QTest::newRow("twenty prose pages") << "long";
    QTest::newRow("lines off the page") << "off-page";
}

// Uses MuPDF's command-line tool as an independent reference for the extracted text, byte for byte
// in UTF-8.
void TestPdfHandler::page_text_matches_mutool()
{
    QFETCH(QString, which);
    const QString path = which == "three" ? three_pages_ : which == "long" ? long_pdf_ : off_page_;
    const QString mutool = QStandardPaths::findExecutable("mutool");
    // Fails instead of skipping, so that a machine without the tool cannot pass without having
    // made the comparison.
    if (mutool.isEmpty()) QFAIL("mutool not found: scripts/install-deps installs it (mupdf-tools)");
    QProcess run;
    run.start(mutool, {"draw", "-q", "-F", "txt", "-o", "-", path});
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 0);
    // mutool ends every page with a form feed and a line break; we join pages with one "\n".
    QList<QByteArray> pages = run.readAllStandardOutput().split('\f');
    // Even one page gives two pieces; fewer would mean that no form feed was found and takeLast
    // would remove the text itself.
    QVERIFY(pages.size() >= 2);
    QCOMPARE(pages.takeLast(), QByteArray("\n"));
    // Starts at 1, since the first page has no form feed and break in front of it.
    for (qsizetype i = 1; i < pages.size(); ++i) {
        QVERIFY(pages[i].startsWith('\n'));
        pages[i].remove(0, 1);
    }
    QCOMPARE(pdf_handler::extract_text_from_pdf(path).toUtf8(), pages.join('\n'));
}

// Supplies main(). The .moc file has to be included after it because a class with Q_OBJECT is
// defined in this .cpp and not in a header.
QTEST_MAIN(TestPdfHandler)
#include "tst_pdf_handler.moc"
