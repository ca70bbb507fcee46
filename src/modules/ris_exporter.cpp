#include "modules/ris_exporter.h"

#include "config.h"
#include "modules/author_names.h"
#include "modules/file_writer.h"
#include "modules/logging.h"
#include "modules/path_util.h"

#include <QtCore/QRegularExpression>

#include <stdexcept>

namespace ris_exporter {

namespace {

// The value under `key` as text; absent and null give the empty string. A value that is not text
// (a list, a map) cannot be written as one RIS value.
QString text_of(const FieldMap& data, const QString& key)
{
    const QVariant v = data.value(key);
    if (!v.isValid() || v.isNull()) return {};
    // The test is on the type, so a number passes: a year held as the integer 2021 comes out as
    // "2021".
    if (!v.canConvert<QString>()) throw std::invalid_argument(("value of '" + key + "' is not text").toStdString());
    return v.toString();
}

QString tag_line(const char* tag, const QString& value)
{
    return QString::fromLatin1(tag) + QStringLiteral("  - ") + value;
}

}  // namespace

QStringList parse_authors(const QString& authors)
{
    return author_names::texts(author_names::read_authors(authors));
}

QStringList split_keywords(const QString& keywords)
{
    QStringList out;
    for (const QString& part : keywords.split(u',')) {
        const QString p = part.trimmed();
        if (!p.isEmpty()) out << p;
    }
    return out;
}

QString generate_citation_key(const FieldMap& data)
{
    // The key names the first author by the surname that the notes' citations use.
    const author_names::AuthorList authors = author_names::read_authors(text_of(data, QStringLiteral("authors")));
    const QString surname = authors.authors.isEmpty() ? QStringLiteral("Unknown") : authors.authors.first().surname;
    QString year = text_of(data, QStringLiteral("year")).trimmed();
    if (year.isEmpty()) year = QStringLiteral("0000");
    static const QRegularExpression non_word(QStringLiteral("\\W+"), QRegularExpression::UseUnicodePropertiesOption);
    QString key = surname + year;
    return key.remove(non_word);
}

QString extract_doi(const QString& text)
{
    if (text.isEmpty()) return {};
    static const QRegularExpression doi_re(
        QStringLiteral("\\b10\\.\\d{4,9}/[^\\s\"<>]+"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = doi_re.match(text);
    if (!m.hasMatch()) return {};
    QString doi = m.captured(0);
    // The pattern runs on to the next white space, quote or angle bracket and so takes in sentence
    // punctuation. From "(see 10.1000/ABC123)." it captures "10.1000/ABC123).", and the loop below
    // takes off the full stop and then the bracket. The slash is not in this set, so the loop
    // stops there at the latest.
    static const QString trailing = QStringLiteral(").,;]>}");
    while (!doi.isEmpty() && trailing.contains(doi.back())) doi.chop(1);
    return doi.toLower();
}

QString sanitize_multiline(const QString& text)
{
    // Every character that a reader may take for the end of a line: CR alone ends a line for
    // Python's universal newlines (and so for rispy), the Unicode line and paragraph separators,
    // NEL, VT, FF and the file, group and record separators for str.splitlines. Any of them left
    // in a value lets the text after it pass for a tag line of its own, even a new record.
    static const QRegularExpression breaks(
        QStringLiteral("[\\s\\x{1C}-\\x{1E}]*[\\n\\r\\x{0B}\\x{0C}\\x{1C}-\\x{1E}\\x{85}\\x{2028}\\x{2029}]"
                       "[\\s\\x{1C}-\\x{1E}]*"),
        QRegularExpression::UseUnicodePropertiesOption);
    QString out = text.trimmed();
    out.replace(breaks, QStringLiteral(" "));
    return out.trimmed();
}

QStringList _record_lines(const FieldMap& article_data)
{
    // Every value is made single-line: a line break inside any value would end the tag and
    // break the record for every reader, not only inside the abstract and the notes.
    const auto value = [&](const char* key) { return sanitize_multiline(text_of(article_data, QString::fromLatin1(key))); };
    QStringList lines;
    lines << QStringLiteral("TY  - JOUR");
    lines << tag_line("ID", sanitize_multiline(generate_citation_key(article_data)));
    if (const QString v = value("title"); !v.isEmpty()) lines << tag_line("TI", v);
    for (const QString& author : parse_authors(text_of(article_data, QStringLiteral("authors"))))
        lines << tag_line("AU", sanitize_multiline(author));
    if (const QString v = value("year"); !v.isEmpty()) lines << tag_line("PY", v);
    if (const QString v = value("journal"); !v.isEmpty()) lines << tag_line("JO", v);
    QString doi = value("doi");
    // The reference is searched only when the "doi" field is empty. A DOI found there is
    // lower-cased, while one from the field keeps its case.
    if (doi.isEmpty()) doi = extract_doi(text_of(article_data, QStringLiteral("reference")));
    if (!doi.isEmpty()) lines << tag_line("DO", doi);
    if (const QString v = value("summary"); !v.isEmpty()) lines << tag_line("AB", v);
    if (const QString v = value("key_findings"); !v.isEmpty()) lines << tag_line("N1", v);
    for (const QString& keyword : split_keywords(text_of(article_data, QStringLiteral("keywords"))))
        lines << tag_line("KW", sanitize_multiline(keyword));
    if (const QString v = value("reference"); !v.isEmpty()) lines << tag_line("UR", v);
    lines << QStringLiteral("ER  -");
    return lines;
}

bool export_to_ris(const FieldMap& article_data, const QString& file_path)
{
    const QString path = path_util::normalise(file_path);
    try {
        const QString eol = config::IS_WIN ? QStringLiteral("\r\n") : QStringLiteral("\n");
        QString text;
        for (const QString& line : _record_lines(article_data)) text += line + eol;
        QString error;
        // A failed write is rethrown so that it meets the same handler, log entry and result as a
        // field that could not be read.
        if (!file_writer::write_file_atomically(path, text.toUtf8(), &error))
            throw std::runtime_error((error + QStringLiteral(": ") + path).toStdString());
        logging::info(logging::fmt("RIS export successful: %s", path));
        return true;
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Error exporting to RIS: %s", path), e);
        return false;
    }
}

}  // namespace ris_exporter
