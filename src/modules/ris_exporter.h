#pragma once
// One article as a record of the RIS tagged format that reference managers read. No state, no
// knowledge of the store or the windows.
#include "modules/records.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace ris_exporter {

// Writes the record of `article_data` to `file_path` (a leading "~" is the home folder). True when
// the file was written; false on any error, logged. The file is replaced whole or not at all.
bool export_to_ris(const FieldMap& article_data, const QString& file_path);

// The authors as written, one per author, read as the notes' citations read them (author_names).
QStringList parse_authors(const QString& authors);
QStringList split_keywords(const QString& keywords);
// The first author's surname and the year, without non-word characters: "Smith2020".
QString generate_citation_key(const FieldMap& data);
// The first DOI in the text, without trailing punctuation, lower-cased; empty when none.
QString extract_doi(const QString& text);
// Trimmed, every run of white space that holds a line break of any kind (CR, LF, U+2028, NEL, FF,
// VT and the rest) made one blank.
QString sanitize_multiline(const QString& text);

// internal
// The record's lines, without line endings, from "TY  - JOUR" to "ER  -".
QStringList _record_lines(const FieldMap& article_data);

}  // namespace ris_exporter
