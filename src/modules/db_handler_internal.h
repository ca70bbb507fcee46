#pragma once
// What the files of db_handler share among themselves: reading rows and the record queries.
#include "modules/records.h"
#include "modules/sqlite_db.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace db_handler::detail {

inline constexpr const char* SELECT_COLUMNS =
    "SELECT id, title, authors, year, journal, reference, summary, identified_research_gaps, "
    "research_problem, theories_frameworks, key_constructs_concepts, methodology, key_findings, "
    "flagged, pdf_data, pdf_path, pdf_size, pdf_sha256, is_external FROM journal_reviews";

JournalReview read_row(const sqlite_db::Statement& s);
// Every record in id order, read in one transaction on one connection.
QList<JournalReview> read_all_on_one_connection();
// Every record in id order, read in id ranges on several connections at once (one when the
// library is small); nullopt when another connection committed while the ranges began.
std::optional<QList<JournalReview>> read_in_ranges();
// Tests: called after the ranges are read, before the data version is asked again.
void set_after_ranges_read(std::function<void()> hook);
std::optional<JournalReview> fetch_by_id(sqlite_db::Connection& c, qint64 id);
// Checks the keys, then inserts; column names only ever come from COLUMNS. Returns the new id.
qint64 insert_record(sqlite_db::Connection& c, const FieldMap& fields);
// Throws for a key that names no column and for a missing title or authors.
void check_field_map(const FieldMap& fields);
QString field_title(const FieldMap& fields);
// Every record in one unit of work, by authors, then year.
QList<JournalReview> all_by_author_year();

}  // namespace db_handler::detail
