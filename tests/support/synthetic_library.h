#pragma once
// A deterministic library of realistic-looking records for benchmarks: every review field
// filled with text of typical length, every seventh record flagged, each with a stored-PDF row.
// Feed rows come from the store's own row builders, so benches measure the real shapes.
#include "modules/records.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <vector>

namespace testsupport {

// `words` words of review-like vocabulary, the same for the same seed.
QString lorem(int seed, int words);

// Record number `i` (id i + 1), as the seeding stores it.
JournalReview synthetic_record(int i);
QList<JournalReview> synthetic_records(int n);
// The synthesis and components feed rows of the first `n` records.
std::vector<FeedRow> synthetic_synthesis_rows(int n);
std::vector<FeedRow> synthetic_components_rows(int n);

// Inserts `n` records into the database at `db_path` (init_db must have run), in one transaction.
void seed_synthetic_library(const QString& db_path, int n);

}  // namespace testsupport
