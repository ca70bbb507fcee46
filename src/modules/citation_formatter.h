#pragma once
// In-text citations ("(Smith & Chen, 2020)") from an article's authors string and year, in the
// styles of the notes editor's style box.
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace citation_formatter {

inline const QStringList STYLES = {QStringLiteral("APA7"), QStringLiteral("Harvard"), QStringLiteral("Chicago"),
                                   QStringLiteral("Vancouver")};

// Unknown styles are formatted as APA7; Vancouver gives "[id]", or "[#]" without an id.
QString format_intext_citation(const QString& style, const QString& authors, const QString& year,
                               std::optional<qint64> article_id = std::nullopt);

// The surnames, in order, of an authors string as the extraction stores it (read by
// author_names, as the RIS export reads it).
QStringList extract_author_lastnames(const QString& authors);

}  // namespace citation_formatter
