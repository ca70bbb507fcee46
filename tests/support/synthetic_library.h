#pragma once
// A deterministic library of realistic-looking records for benchmarks: every review field
// filled with text of typical length, every seventh record flagged, each with a stored-PDF row.
#include <QtCore/QString>

namespace testsupport {

// `words` words of review-like vocabulary, the same for the same seed.
QString lorem(int seed, int words);

// Inserts `n` records into the database at `db_path` (init_db must have run), in one transaction.
void seed_synthetic_library(const QString& db_path, int n);

}  // namespace testsupport
