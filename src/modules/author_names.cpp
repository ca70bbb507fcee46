#include "modules/author_names.h"

#include <QtCore/QRegularExpression>

namespace author_names {

namespace {

const QRegularExpression::PatternOptions UNICODE = QRegularExpression::UseUnicodePropertiesOption;

// Stands in for parenthesised text while the string is cut, so that positions stay those of the
// original text and nothing inside the parentheses separates names. A noncharacter: never part
// of a name, never white space.
constexpr char16_t MASK = 0xFFFF;

// One comma-separated piece: where it stands in the original text (trimmed), and its words
// without the parenthesised text.
struct Piece {
    qsizetype start = 0;
    qsizetype end = 0;
    QString name;
};

struct Span {
    qsizetype start = 0;
    qsizetype end = 0;
};

// The text as it is cut: parenthesised text masked, and every line break read as a comma, since
// a list written one author a line has no other separator ("Smith, J.<CR>Chen, L.") and no
// surname may carry a line break into a citation.
QString _masked(const QString& text)
{
    static const QRegularExpression parenthesised(QStringLiteral("\\s*\\(.*?\\)"), UNICODE);
    static const QRegularExpression line_break(
        QStringLiteral("[\\n\\r\\x{0B}\\x{0C}\\x{1C}-\\x{1E}\\x{85}\\x{2028}\\x{2029}]"));
    QString out = text;
    QRegularExpressionMatchIterator it = parenthesised.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        for (qsizetype i = m.capturedStart(); i < m.capturedEnd(); ++i) out[i] = QChar(MASK);
    }
    it = line_break.globalMatch(out);
    while (it.hasNext()) out[it.next().capturedStart()] = u',';
    return out;
}

// The spans of `span` between the matches of `separator` in `masked`.
QList<Span> _split(const QString& masked, Span span, const QRegularExpression& separator)
{
    QList<Span> out;
    const QString sub = masked.mid(span.start, span.end - span.start);
    qsizetype from = 0;
    QRegularExpressionMatchIterator it = separator.globalMatch(sub);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedLength() == 0) continue;
        out.append({span.start + from, span.start + m.capturedStart()});
        from = m.capturedEnd();
    }
    out.append({span.start + from, span.end});
    return out;
}

Span _trimmed(const QString& text, Span span)
{
    while (span.start < span.end && text.at(span.start).isSpace()) ++span.start;
    while (span.end > span.start && text.at(span.end - 1).isSpace()) --span.end;
    return span;
}

QString _name_of(const QString& masked, Span span)
{
    return masked.mid(span.start, span.end - span.start).remove(QChar(MASK)).trimmed();
}

QStringList _words(const QString& text)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"), UNICODE);
    return text.split(spaces, Qt::SkipEmptyParts);
}

bool _is_single_word(const QString& name)
{
    return _words(name).size() == 1;
}

// The number of initials in a word such as "J.", "JK" or "J.-P."; zero for any other word.
// Without full stops a word of more than three capitals is a name written in capitals.
qsizetype _initials_in(const QString& word)
{
    static const QRegularExpression dotted(QStringLiteral("^\\p{Lu}\\.?(?:-?\\p{Lu}\\.?)*$"), UNICODE);
    if (!dotted.match(word).hasMatch()) return 0;
    if (!word.contains(u'.') && word.size() > 3) return 0;
    qsizetype n = 0;
    for (const QChar c : word)
        if (c.isUpper()) ++n;
    return n;
}

// How many closing words of `words` are a run of one to three initials after a word; zero when
// there is no such run.
qsizetype _closing_initials(const QStringList& words)
{
    qsizetype k = words.size();
    qsizetype initials = 0;
    while (k > 1) {
        const qsizetype n = _initials_in(words.at(k - 1));
        if (n == 0) break;
        initials += n;
        --k;
    }
    if (initials == 0 || initials > 3) return 0;
    return words.size() - k;
}

// A full name in PubMed's form, "Smith J": it carries its own initials and takes no given part.
bool _ends_in_initials(const QString& name)
{
    return _closing_initials(_words(name)) > 0;
}

bool _is_suffix(const QString& piece)
{
    static const QRegularExpression suffix(QStringLiteral("^(?:(?i:jr|sr)\\.?|II|III|IV)$"), UNICODE);
    return suffix.match(piece).hasMatch();
}

// A part's comma-separated pieces as names. Initials after a name are that name's. Given names
// written out ("Smith, John") are recognised only when the part reads as "Surname, Given" pairs:
// it holds initials after a surname, or it falls into pairs throughout, each with a one-word
// surname or a one-word given part. Otherwise ("Jane Smith, Li Chen") every piece is a full name.
void _read_pieces(const QString& text, const QList<Piece>& pieces, AuthorList& out)
{
    // "Jr." and "III" close the name before them; they are no name and no given part of their own.
    QList<Piece> core;
    for (const Piece& p : pieces) {
        if (!core.isEmpty() && _is_suffix(p.name))
            core.last().end = p.end;
        else
            core.append(p);
    }
    const qsizetype n = core.size();
    const auto pairs_with = [&](qsizetype name, qsizetype given) {
        return !_ends_in_initials(core.at(name).name) &&
               (_is_single_word(core.at(name).name) || _is_single_word(core.at(given).name)) &&
               !(given + 1 < n && _is_initials(core.at(given + 1).name));
    };
    bool surname_first = false;
    for (qsizetype i = 1; i < n && !surname_first; ++i) surname_first = _is_initials(core.at(i).name);
    if (!surname_first && n >= 2 && n % 2 == 0) {
        surname_first = true;
        for (qsizetype i = 0; i < n && surname_first; i += 2) surname_first = pairs_with(i, i + 1);
    }

    for (qsizetype i = 0; i < n;) {
        const Piece& name = core.at(i++);
        qsizetype end = name.end;
        bool given = false;
        if (i < n && (_is_initials(core.at(i).name) || (surname_first && pairs_with(i - 1, i)))) {
            end = core.at(i++).end;
            given = true;
        }
        out.authors.append({text.mid(name.start, end - name.start),
                            given ? name.name : _surname_of_full_name(name.name)});
    }
}

}  // namespace

bool _is_initials(const QString& piece)
{
    const QStringList words = _words(piece);
    if (words.isEmpty()) return false;
    for (const QString& w : words)
        if (_initials_in(w) == 0) return false;
    return true;
}

QString _surname_of_full_name(const QString& name)
{
    const QStringList words = _words(name);
    if (words.isEmpty()) return {};
    return words.at(words.size() - 1 - _closing_initials(words));
}

AuthorList read_authors(const QString& authors)
{
    static const QRegularExpression semicolon(QStringLiteral(";"));
    static const QRegularExpression separators(QStringLiteral("\\s*&\\s*|\\s+and\\s+"), UNICODE);
    static const QRegularExpression comma(QStringLiteral(","));
    static const QRegularExpression only_et_al(QStringLiteral("^et\\.?\\s+al\\.?$"),
                                               UNICODE | QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression closing_et_al(QStringLiteral("\\s+et\\.?\\s+al\\.?$"),
                                                  UNICODE | QRegularExpression::CaseInsensitiveOption);

    AuthorList out;
    const QString masked = _masked(authors);
    // Only a lower-case " and " separates: "AND" may be part of a name written in capitals.
    const bool has_separators = masked.contains(u'&') || masked.contains(QStringLiteral(" and "));
    for (const Span& group : _split(masked, {0, masked.size()}, semicolon)) {
        const QList<Span> parts = has_separators ? _split(masked, group, separators) : QList<Span>{group};
        for (const Span& part : parts) {
            QList<Piece> pieces;
            for (Span span : _split(masked, part, comma)) {
                span = _trimmed(authors, span);
                QString name = _name_of(masked, span);
                if (name.isEmpty()) continue;
                if (only_et_al.match(name).hasMatch()) {
                    out.more = true;
                    continue;
                }
                const QRegularExpressionMatch m = closing_et_al.match(masked.mid(span.start, span.end - span.start));
                if (m.hasMatch()) {
                    out.more = true;
                    span = _trimmed(authors, {span.start, span.start + m.capturedStart()});
                    name = _name_of(masked, span);
                    if (name.isEmpty()) continue;
                }
                pieces.append({span.start, span.end, name});
            }
            _read_pieces(authors, pieces, out);
        }
    }
    return out;
}

QStringList surnames(const AuthorList& list)
{
    QStringList out;
    for (const Author& a : list.authors) out << a.surname;
    return out;
}

QStringList texts(const AuthorList& list)
{
    QStringList out;
    for (const Author& a : list.authors) out << a.text;
    return out;
}

}  // namespace author_names
