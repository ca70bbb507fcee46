/*
 * Compares a record's title, year, first author and DOI with the first two pages of its PDF and
 * returns an item for each detail that fails. cross_check runs the four tests independently, and
 * the helpers bring both sides into comparable forms: folded word runs for title and surname,
 * distinct years, lower-cased DOIs. A detail the record lacks is passed over. Title and author are
 * reported when they are not found, year and DOI only if the pages show some other one.
 */
#include "modules/evidence_check.h"

#include "modules/author_names.h"
#include "modules/evidence_text.h"
#include "modules/pdf_handler.h"

#include <QtCore/QDate>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

namespace evidence_check {

namespace {

using evidence::CheckItem;

QString quoted(const QString& text)
{
    return u'\u201C' + text.simplified() + u'\u201D';
}

// The page as word runs: once with words broken at a line end joined ("organisa-" "tional"),
// once with the hyphen kept as a separator ("work-" "life").
QStringList page_runs(const QString& page)
{
    // A lower-case letter must follow the line break, so "Smith-" "Jones" keeps its hyphen in both
    // runs.
    static const QRegularExpression broken(QStringLiteral(R"((\p{L})-\s*\n\s*(\p{Ll}))"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    QString joined = page;
    joined.replace(broken, QStringLiteral("\\1\\2"));
    return {_word_run(joined), _word_run(page)};
}

// Padding both sides with spaces makes whole words match: "art" is not found in "smart cities". An
// empty needle counts as not found, so cross_check tests for emptiness first and does not report a
// detail it cannot search for.
bool run_contains(const QStringList& runs, const QString& needle)
{
    if (needle.isEmpty()) return false;
    const QString padded = u' ' + needle + u' ';
    for (const QString& run : runs)
        if ((u' ' + run + u' ').contains(padded)) return true;
    return false;
}

QString first_year(const QString& text)
{
    const QStringList years = _years(text);
    return years.isEmpty() ? QString() : years.first();
}

}  // namespace

QString _word_run(const QString& text)
{
    QStringList out;
    for (const evidence_text::Word& w : evidence_text::words(text)) {
        const QString folded = evidence_text::_fold(text.mid(w.span.start, w.span.length));
        // "&" is no word, so "and" is none either: "Trust & risk" reads as "Trust and risk".
        if (folded != u"and") out.append(folded);
    }
    return out.join(u' ');
}

// Distinct years from 1900 to 2099 in order of appearance. The lookarounds refuse digits inside a
// longer number: "2018-2019" gives both years, "120195" none.
QStringList _years(const QString& text)
{
    static const QRegularExpression year(QStringLiteral(R"((?<!\d)(?:19|20)\d{2}(?!\d))"));
    QStringList out;
    auto it = year.globalMatch(text);
    while (it.hasNext()) {
        const QString y = it.next().captured(0);
        if (!out.contains(y)) out.append(y);
    }
    return out;
}

QString _publication_year(const QString& page)
{
    static const QRegularExpression marker(
        QStringLiteral(R"((\x{00A9}|\bcopyright\b|\bpublished\b|\breceived\b|\baccepted\b|\bavailable online\b)"
                       R"(|\bvolume\b|\bvol\.|\bdoi\b|10\.\d{4,9}/))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    // Next year still counts, but a later one, such as a forecast's, cannot win although the
    // highest year is taken.
    const int latest_possible = QDate::currentDate().year() + 1;
    const auto latest = [latest_possible](const QStringList& years) {
        QString best;
        for (const QString& y : years)
            if (y.toInt() <= latest_possible && (best.isEmpty() || y.toInt() > best.toInt())) best = y;
        return best;
    };
    // Lines with a publication marker go first: given "Received 2017", "Published 2018" and a body
    // line naming 2021, the result is 2018. The whole page is used when those lines yield no
    // usable year.
    QStringList marked;
    for (const QString& line : page.split(u'\n'))
        if (marker.match(line).hasMatch()) marked.append(_years(line));
    const QString from_marked = latest(marked);
    return from_marked.isEmpty() ? latest(_years(page)) : from_marked;
}

QStringList _dois(const QString& text)
{
    static const QRegularExpression doi(QStringLiteral(R"(\b10\.\d{4,9}/[^\s"<>]+)"),
                                        QRegularExpression::UseUnicodePropertiesOption |
                                            QRegularExpression::CaseInsensitiveOption);
    static const QString trailing = QStringLiteral(").,;]>}");
    QStringList out;
    auto it = doi.globalMatch(text);
    while (it.hasNext()) {
        QString found = it.next().captured(0);
        // The pattern runs on to the next white space, quote or angle bracket, so closing
        // punctuation comes along: "10.1234/ab.5)." is cut back to "10.1234/ab.5".
        qsizetype end = found.size();
        while (end > 0 && trailing.contains(found[end - 1])) --end;
        found.truncate(end);
        found = found.toLower();
        if (!out.contains(found)) out.append(found);
    }
    return out;
}

QList<CheckItem> cross_check(const JournalReview& record, const PdfFacts& pdf)
{
    QList<CheckItem> out;
    // Without text on either page nothing can be contradicted; going on would report the title and
    // author of a scanned PDF as missing.
    const bool have_text = !pdf.first_page.trimmed().isEmpty() || !pdf.second_page.trimmed().isEmpty();
    if (!have_text) return out;
    // The line break keeps the border words of the two pages apart, yet a title that runs over the
    // page edge still matches.
    const QStringList lead_runs = page_runs(pdf.first_page + u'\n' + pdf.second_page);

    const QString title = record.title.simplified();
    if (!title.isEmpty()) {
        const QString wanted = _word_run(title);
        // Either proof is enough: the PDF's own title has the same word run, or the run occurs on
        // the two pages.
        const bool same_as_pdf = !pdf.title.trimmed().isEmpty() && _word_run(pdf.title) == wanted;
        if (!wanted.isEmpty() && !same_as_pdf && !run_contains(lead_runs, wanted)) {
            const QString shown = pdf.title.simplified();
            const QString text =
                shown.isEmpty() ? QStringLiteral("Title %1 in the record, not on the first two pages").arg(quoted(title))
                                : QStringLiteral("Title %1 in the record, %2 in the PDF").arg(quoted(title), quoted(shown));
            out.append({QStringLiteral("title"), title, shown, text});
        }
    }

    const QString year = first_year(record.year);
    if (!year.isEmpty()) {
        const QStringList first_years = _years(pdf.first_page);
        const QStringList second_years = _years(pdf.second_page);
        // One mention of the year on either page clears the record, and pages without years say
        // nothing against it.
        if (!first_years.contains(year) && !second_years.contains(year) && !(first_years.isEmpty() && second_years.isEmpty())) {
            QString shown = _publication_year(pdf.first_page);
            QString where = QStringLiteral("on the first page");
            if (shown.isEmpty()) {
                shown = _publication_year(pdf.second_page);
                where = QStringLiteral("on the second page");
            }
            out.append({QStringLiteral("year"), year, shown,
                        QStringLiteral("Year %1 in the record, %2 %3").arg(year, shown, where)});
        }
    }

    const author_names::AuthorList authors = author_names::read_authors(record.authors);
    if (!authors.authors.isEmpty()) {
        // The surname alone is sought, so initials and full given names make no difference. The
        // item's PDF value stays empty because the search finds no counterpart to show.
        const QString surname = authors.authors.first().surname.simplified();
        const QString wanted = _word_run(surname);
        if (!wanted.isEmpty() && !run_contains(lead_runs, wanted))
            out.append({QStringLiteral("author"), surname, QString(),
                        QStringLiteral("First author %1 in the record, not named on the first two pages").arg(surname)});
    }

    const QString doi = pdf_handler::extract_doi_from_text(record.reference);
    if (!doi.isEmpty()) {
        const QStringList first_dois = _dois(pdf.first_page);
        const QStringList second_dois = _dois(pdf.second_page);
        // A DOI broken by a space or line end is cut short by _dois: "10.1234/ab cd" reads as
        // "10.1234/ab". With white space removed, the record's "10.1234/abcd" is still found and
        // not reported.
        QString squashed = (pdf.first_page + pdf.second_page).toLower();
        squashed.remove(QRegularExpression(QStringLiteral(R"(\s+)")));
        const bool any = !first_dois.isEmpty() || !second_dois.isEmpty();
        if (any && !first_dois.contains(doi) && !second_dois.contains(doi) && !squashed.contains(doi)) {
            const bool on_first = !first_dois.isEmpty();
            const QString shown = on_first ? first_dois.first() : second_dois.first();
            const QString where = on_first ? QStringLiteral("on the first page") : QStringLiteral("on the second page");
            out.append({QStringLiteral("doi"), doi, shown, QStringLiteral("DOI %1 in the record, %2 %3").arg(doi, shown, where)});
        }
    }
    return out;
}

}  // namespace evidence_check
