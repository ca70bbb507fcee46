#pragma once
// The import of one PDF as a step without a window: from a chosen file and the library it joins
// to a stored record, or to the reason it was not stored. The file is hashed once and its PDF
// read once. The same-bytes and same-title checks ask the store (its digest and folded-title
// look-ups); the same-DOI check, which would read every record, reads the library the caller
// holds (a batch keeps it current with the records it has imported). The step reports its
// stages to a callback and stops between them when asked to; it shows nothing and may run on
// any thread (the library window drives it with its progress dialog; a batch can drive it from
// a worker).
#include "modules/records.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace import_pipeline {

// The stages, in the order they are reported.
enum class Stage {
    reading,          // "Reading article…"
    processing,       // "Processing article…"
    extracting,       // "Extracting text from the article…"
    analysing,        // "Analysing article…"
    post_processing,  // "Post-processing metadata…"
    saving,           // "Saving to database…"
};
inline constexpr Stage STAGES[] = {Stage::reading,  Stage::processing,      Stage::extracting,
                                   Stage::analysing, Stage::post_processing, Stage::saving};
QString stage_label(Stage stage);

enum class Outcome {
    imported,
    duplicate_bytes,     // the same file is stored, as a copy or as the legacy bytes of a record
    duplicate_title,     // a stored title equals the PDF's, apart from case and blanks
    duplicate_doi,       // a stored reference contains the DOI of the first pages
    password_protected,  // encrypted with a user password: no text can be read
    unreadable,          // not a PDF, damaged, or without pages
    no_text,             // readable, but without a text layer (scanned, image-only)
    key_rejected,        // the OpenAI key is missing or the service rejected it
    analysis_failed,     // the analysis gave no fields or no title
    save_failed,         // the store refused the record (it has logged why)
    cancelled,           // stopped between stages on request; nothing stored
};

struct Result {
    Outcome outcome = Outcome::cancelled;
    // imported: the new record's id and its fields as stored, without the PDF columns.
    qint64 id = 0;
    FieldMap fields;
    // The duplicates: the stored record matched.
    std::optional<JournalReview> duplicate_of;
    QString title;  // the PDF's title (read before the title check; empty when none)
    QString doi;    // the DOI of the first pages, as extracted (empty when none)
};

struct Options {
    // Called as each stage begins, with its label; the window shows it and pauses there.
    std::function<void(Stage stage, const QString& label)> on_stage;
    // Asked before each stage and before the save; true stops the import (nothing is stored).
    std::function<bool()> cancel_requested;
    // The model of the analysis, asked when the analysis begins, so that a model changed while
    // the stages ran is used; DEFAULT_MODEL when unset or empty.
    std::function<QString()> model;
    // Runs the analysis job and gives back its result (or its exception); without it the job
    // runs in the calling thread. The window runs it on a worker and keeps painting meanwhile.
    std::function<FieldMap(const std::function<FieldMap()>& job)> run_analysis;
};

// Imports the PDF at `path` into a library whose records are `library` (every stored record;
// read only before the first stage is reported). Throws when the file cannot be read for
// hashing or the store cannot be read; every other ending is an outcome.
Result import_file(const QString& path, const QList<JournalReview>& library, const Options& options = {});

// The key check before an import: false when the key is missing or rejected; true as well when
// the check failed for another reason (an outage does not block the user). Waits for the
// service (up to its time-out), so a window runs it on a worker.
bool key_accepted(const QString& model);

// The message box a window shows for an outcome that stopped the import: title and text. Empty
// for imported, cancelled and key_rejected (the key dialog is the window's own).
struct Notice {
    QString title;
    QString text;
};
Notice notice(const Result& result);

// internal
// Only the record's own columns of an analysis result, plus `flagged` (false unless given).
FieldMap _record_fields(const FieldMap& article_data);
// The record whose PDF has this digest: as its stored copy, else as the legacy bytes in its row.
std::optional<JournalReview> _same_bytes(const QString& sha256);
// The first record of `library` whose reference contains the DOI (lower-cased and trimmed).
std::optional<JournalReview> _same_doi(const QString& doi, const QList<JournalReview>& library);

}  // namespace import_pipeline
