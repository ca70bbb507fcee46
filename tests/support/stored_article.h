#pragma once
// Stores one record of a seeded library, optionally with a stand-in PDF attached.
#include "modules/records.h"

#include <QtCore/QString>

namespace testsupport {

// Stores `fields` as article number `n`; with `with_pdf`, a small stand-in PDF
// (source-<n>.pdf in `pdf_folder`) is written and stored with the record. A refused write or
// store fails the running test.
void store_article(const FieldMap& fields, int n, bool with_pdf = false, const QString& pdf_folder = {});

}  // namespace testsupport
