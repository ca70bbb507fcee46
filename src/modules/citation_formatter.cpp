/*
 * Turns a free-form authors string and a year into one in-text citation. The formatter strips
 * bracketed text, passes the rest to the surname extraction, and picks the wording from the style
 * and the number of surnames that come back. The extraction splits on "&" or " and " when either
 * is present and on commas otherwise; only the comma route needs the initials test, to tell a
 * surname's initials from a further name. Nothing is kept between calls except the compiled
 * patterns.
 */
#include "modules/citation_formatter.h"

#include <QtCore/QRegularExpression>

namespace citation_formatter {

namespace {

// Makes \s match white space beyond ASCII too, such as a no-break space between initials and
// surname.
const QRegularExpression::PatternOptions UNICODE = QRegularExpression::UseUnicodePropertiesOption;

// The last word stands for the surname: "John A. Smith" gives "Smith". A blank part gives a null
// string, which the callers skip.
QString last_word(const QString& part)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"), UNICODE);
    const QStringList words = part.trimmed().split(spaces, Qt::SkipEmptyParts);
    return words.isEmpty() ? QString() : words.last();
}

}  // namespace

bool _is_initials(const QString& part)
{
    // Each word is one or more capital letters, each optionally followed by a full stop, joined
    // by hyphens ("J.-P."). Without stops a word of more than three capitals is taken for a name
    // written in capitals.
    static const QRegularExpression dotted(QStringLiteral("^\\p{Lu}\\.?(?:-?\\p{Lu}\\.?)*$"), UNICODE);
    static const QRegularExpression spaces(QStringLiteral("\\s+"), UNICODE);
    const QStringList words = part.trimmed().split(spaces, Qt::SkipEmptyParts);
    if (words.isEmpty()) return false;
    for (const QString& w : words) {
        if (!dotted.match(w).hasMatch()) return false;
        // "JKL" passes with three letters; "CHEN" also fits the pattern but has four and no stop,
        // so it counts as a name.
        if (!w.contains(u'.') && w.size() > 3) return false;
    }
    return true;
}

QStringList extract_author_lastnames(const QString& authors)
{
    QStringList names;
    if (authors.isEmpty()) return names;

    if (authors.contains(u'&') || authors.contains(QStringLiteral(" and "))) {
        static const QRegularExpression separators(QStringLiteral("\\s*&\\s*|\\s+and\\s+"), UNICODE);
        for (const QString& raw : authors.split(separators)) {
            const QString part = raw.trimmed();
            if (part.isEmpty()) continue;
            // With a comma the surname comes first, without one it comes last: "Smith, J. & Mei
            // Chen" gives "Smith" and "Chen".
            const QString name = part.contains(u',') ? part.section(u',', 0, 0).trimmed() : last_word(part);
            if (!name.isEmpty()) names << name;
        }
        return names;
    }

    // A comma-separated list holds either "Surname, Initials" pairs or full names. Initials
    // name nobody of their own: a part of initials that follows a surname is that surname's.
    bool previous_was_name = false;
    for (const QString& raw : authors.split(u',')) {
        const QString part = raw.trimmed();
        if (part.isEmpty()) continue;
        if (previous_was_name && _is_initials(part)) {
            // Clearing the flag lets a surname absorb one part of initials only. In "Smith, J.,
            // Chen, L." the "J." is dropped, "Chen" is taken as a name and sets the flag again,
            // and "L." is dropped.
            previous_was_name = false;
            continue;
        }
        const QString name = last_word(part);
        if (name.isEmpty()) continue;
        names << name;
        previous_was_name = true;
    }
    return names;
}

QString format_intext_citation(const QString& style, const QString& authors, const QString& year,
                               std::optional<qint64> article_id)
{
    // The lazy match ends at the nearest closing bracket, so "Smith (ed.), Chen (ed.)" becomes
    // "Smith, Chen" and keeps the second name.
    static const QRegularExpression parenthesised(QStringLiteral("\\s*\\(.*?\\)"), UNICODE);
    QString cleaned = authors;
    cleaned.replace(parenthesised, QString());
    const QStringList names = extract_author_lastnames(cleaned.trimmed());
    // This comes before the style is looked at, so without a usable name even Vancouver gives the
    // year in brackets.
    if (names.isEmpty()) return QStringLiteral("(%1)").arg(year);

    if (style == u"Vancouver") return article_id ? QStringLiteral("[%1]").arg(*article_id) : QStringLiteral("[#]");

    const QString& a = names.at(0);
    const qsizetype n = names.size();
    if (style == u"Harvard") {
        // Passing both texts to one arg() call fills the places in a single pass, so a "%2" inside
        // a name is not replaced by the year.
        if (n == 1) return QStringLiteral("(%1, %2)").arg(a, year);
        if (n == 2) return QStringLiteral("(%1 and %2, %3)").arg(a, names.at(1), year);
        return QStringLiteral("(%1 et al., %2)").arg(a, year);
    }
    if (style == u"Chicago") {
        if (n == 1) return QStringLiteral("(%1 %2)").arg(a, year);
        if (n == 2) return QStringLiteral("(%1 and %2 %3)").arg(a, names.at(1), year);
        return QStringLiteral("(%1 et al. %2)").arg(a, year);
    }
    if (n == 1) return QStringLiteral("(%1, %2)").arg(a, year);
    if (n == 2) return QStringLiteral("(%1 & %2, %3)").arg(a, names.at(1), year);
    return QStringLiteral("(%1 et al., %2)").arg(a, year);
}

}  // namespace citation_formatter
