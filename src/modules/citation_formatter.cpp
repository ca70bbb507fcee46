/*
 * Builds the short author-and-year reference placed in running text. The authors string is parsed
 * by author_names, reduced to surnames, and the number of surnames picks the one-name, two-name or
 * "et al." form of the chosen style. Nothing is kept between calls except one compiled pattern.
 */
#include "modules/citation_formatter.h"

#include "modules/author_names.h"

#include <QtCore/QRegularExpression>

#include <algorithm>

namespace citation_formatter {

QStringList extract_author_lastnames(const QString& authors)
{
    return author_names::surnames(author_names::read_authors(authors));
}

QString format_intext_citation(const QString& style, const QString& authors, const QString& year,
                               std::optional<qint64> article_id)
{
    // Drops bracketed notes before parsing, so "Smith (Oslo), Chen" is read as "Smith, Chen". The
    // lazy match ends at the first closing bracket, so names standing between two notes survive.
    static const QRegularExpression parenthesised(QStringLiteral("\\s*\\(.*?\\)"),
                                                  QRegularExpression::UseUnicodePropertiesOption);
    QString cleaned = authors;
    cleaned.replace(parenthesised, QString());
    const author_names::AuthorList list = author_names::read_authors(cleaned.trimmed());
    const QStringList names = author_names::surnames(list);
    // Tested before the style, so even Vancouver gives the year in brackets when no surname is
    // found.
    if (names.isEmpty()) return QStringLiteral("(%1)").arg(year);

    if (style == u"Vancouver") return article_id ? QStringLiteral("[%1]").arg(*article_id) : QStringLiteral("[#]");

    const QString& a = names.at(0);
    // A list closed by "et al." names some of its authors only: it is cited as a long list.
    const qsizetype n = list.more ? std::max<qsizetype>(names.size(), 3) : names.size();
    if (style == u"Harvard") {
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
