/*
 * Takes one PDF from file to stored record: it refuses duplicates, extracts the text, has a model
 * analyse it and saves the fields together with the file. import_file() runs these steps in order
 * and returns at the first that ends the import, with the outcome telling which; notice() turns
 * that outcome into words for the user. Options carries optional callbacks for progress, stopping,
 * the choice of model and the way the analysis is run. Saving comes last, so an import that is
 * stopped or fails earlier never reaches the save call.
 */
#include "modules/import_pipeline.h"

#include "modules/ai_handler.h"
#include "modules/db_handler.h"
#include "modules/logging.h"
#include "modules/pdf_handler.h"

#include <QtCore/QFileInfo>

namespace import_pipeline {

namespace {

// The result carries nothing but the outcome: a title or DOI already found is dropped when an
// import is cancelled.
Result stopped(Outcome outcome)
{
    Result r;
    r.outcome = outcome;
    return r;
}

// Without a callback the import cannot be stopped, and this is false throughout.
bool cancelled(const Options& options)
{
    return options.cancel_requested && options.cancel_requested();
}

// Reports the stage unless a stop was asked for first; false when the import is to stop, also
// when the stop was asked for while the stage was shown (a window pauses there).
bool enter(Stage stage, const Options& options)
{
    if (cancelled(options)) return false;
    if (options.on_stage) options.on_stage(stage, stage_label(stage));
    return !cancelled(options);
}

Outcome text_failure(pdf_handler::ExtractError error)
{
    switch (error) {
    case pdf_handler::ExtractError::password_required:
        return Outcome::password_protected;
    case pdf_handler::ExtractError::unreadable:
        return Outcome::unreadable;
    // Reading went well, yet the caller found only white space, so the answer is no_text.
    case pdf_handler::ExtractError::none:
        break;
    }
    return Outcome::no_text;
}

// Of two records, the one stored first: the order the store itself reads them in.
void keep_oldest(std::optional<JournalReview>& kept, const JournalReview& candidate)
{
    // The lowest id wins whatever order the candidates arrive in.
    if (!kept || candidate.id < kept->id) kept = candidate;
}

}  // namespace

QString stage_label(Stage stage)
{
    switch (stage) {
    case Stage::reading:
        return QStringLiteral("Reading article…");
    case Stage::processing:
        return QStringLiteral("Processing article…");
    case Stage::extracting:
        return QStringLiteral("Extracting text from the article…");
    case Stage::analysing:
        return QStringLiteral("Analysing article…");
    case Stage::post_processing:
        return QStringLiteral("Post-processing metadata…");
    case Stage::saving:
        return QStringLiteral("Saving to database…");
    }
    return {};
}

FieldMap _record_fields(const FieldMap& article_data)
{
    FieldMap out;
    for (const auto& [key, value] : article_data)
        if (REVIEW_FIELD_KEYS.contains(key) || key == u"flagged") out.append({key, value});
    // The record gets a flag even when the model names none; a value it did give is kept.
    if (!out.contains(QStringLiteral("flagged"))) out.append({QStringLiteral("flagged"), QVariant(false)});
    return out;
}

std::optional<JournalReview> _same_bytes(const QString& sha256)
{
    if (auto stored = db_handler::get_review_by_sha256(sha256)) return stored;
    // Older records hold their PDF in the row itself.
    for (const auto& [id, legacy] : db_handler::get_legacy_blob_digests())
        if (legacy == sha256) return db_handler::get_review_by_id(id);
    return std::nullopt;
}

std::optional<JournalReview> _same_doi(const QString& doi, const QList<JournalReview>& library)
{
    const QString probe = doi.toLower().trimmed();
    // Every string contains the empty one, so without this return an article with no DOI would
    // count as a duplicate of the first record in the library.
    if (probe.isEmpty()) return std::nullopt;
    std::optional<JournalReview> found;
    // Both sides are in lower case, since DOIs do not distinguish case. The DOI may stand anywhere
    // in the reference, for instance at the end of a resolver link.
    for (const JournalReview& r : library)
        if (r.reference.toLower().contains(probe)) keep_oldest(found, r);
    return found;
}

// The byte and title checks ask the database, while the DOI check searches `library`, so the
// caller must pass an up-to-date list. Exceptions other than a rejected key during the analysis
// are not caught here and reach the caller.
Result import_file(const QString& path, const QList<JournalReview>& library, const Options& options)
{
    // Duplicates are refused before anything is sent: same bytes, same title, same DOI inside
    // a stored reference. The digest taken here is the one stored with the copy.
    const db_handler::FileDigest digest = db_handler::hash_file(path);
    if (auto same = _same_bytes(digest.sha256)) {
        Result r = stopped(Outcome::duplicate_bytes);
        r.duplicate_of = std::move(same);
        return r;
    }

    const pdf_handler::ArticleText pdf = pdf_handler::read_article(path, 2);
    Result result;
    result.title = pdf.title;
    // An article whose title could not be read skips this check and is left to the DOI check.
    if (!pdf.title.isEmpty()) {
        if (auto same = db_handler::get_review_by_title(pdf.title)) {
            result.outcome = Outcome::duplicate_title;
            result.duplicate_of = std::move(same);
            return result;
        }
    }
    result.doi = pdf_handler::extract_doi_from_text(pdf.first_pages);
    if (auto same = _same_doi(result.doi, library)) {
        result.outcome = Outcome::duplicate_doi;
        result.duplicate_of = std::move(same);
        return result;
    }

    // The PDF has been read by now, so these three stages are reported with no work between them.
    // A duplicate has already returned above without showing a stage.
    for (const Stage stage : {Stage::reading, Stage::processing, Stage::extracting})
        if (!enter(stage, options)) return stopped(Outcome::cancelled);
    // Pages without a text layer still join with line breaks: white space alone is no text.
    if (pdf.text.trimmed().isEmpty()) {
        result.outcome = text_failure(pdf.error);
        return result;
    }

    if (!enter(Stage::analysing, options)) return stopped(Outcome::cancelled);
    // Asked only after the analysing stage was shown, so a model chosen while the callback held
    // the import there is the one used. An empty answer means the default.
    QString model = options.model ? options.model() : QString();
    if (model.isEmpty()) model = ai_handler::DEFAULT_MODEL;
    const QString text = pdf.text;
    // The job holds its own copies of text and model, so it does not depend on this function's
    // variables wherever run_analysis runs it.
    const std::function<FieldMap()> job = [text, model]() { return ai_handler::analyze_text_with_gpt(text, model).first; };
    FieldMap data;
    try {
        // run_analysis must hand back the job's result and let its OpenAIAuthError through to this
        // point; otherwise a rejected key is not reported as key_rejected.
        data = options.run_analysis ? options.run_analysis(job) : job();
    } catch (const ai_handler::OpenAIAuthError&) {
        result.outcome = Outcome::key_rejected;
        return result;
    }
    // A title is the least a record needs: fields without one, or with one of white space only,
    // count as a failed analysis and are not saved.
    if (data.isEmpty() || data.text(QStringLiteral("title")).trimmed().isEmpty()) {
        logging::warning(QStringLiteral("The analysis of %1 gave no usable fields").arg(QFileInfo(path).fileName()));
        result.outcome = Outcome::analysis_failed;
        return result;
    }

    // Only the record's columns go to the store: models often echo extra keys.
    if (!enter(Stage::post_processing, options)) return stopped(Outcome::cancelled);
    FieldMap fields = _record_fields(data);
    // The last point at which a stop is heeded; after it the save runs to its end.
    if (!enter(Stage::saving, options)) return stopped(Outcome::cancelled);
    const std::optional<qint64> id = db_handler::save_review_and_attach_hashed(fields, path, digest);
    if (!id) {
        result.outcome = Outcome::save_failed;
        return result;
    }
    result.outcome = Outcome::imported;
    result.id = *id;
    // Moved only now, because the save above still needed the fields.
    result.fields = std::move(fields);
    return result;
}

// False means the key itself was refused. Any other exception from the check passes to the caller
// and must not be read as a bad key.
bool key_accepted(const QString& model)
{
    try {
        ai_handler::validate_openai_key(model);
        return true;
    } catch (const ai_handler::OpenAIAuthError&) {
        return false;
    }
}

Notice notice(const Result& result)
{
    const QString duplicate = QStringLiteral("Duplicate Article");
    const QString error = QStringLiteral("Error");
    switch (result.outcome) {
    case Outcome::duplicate_bytes:
        return {duplicate, QStringLiteral("This exact article is already in your library.")};
    case Outcome::duplicate_title:
        return {duplicate, QStringLiteral("An article with the title '%1' already exists.").arg(result.title)};
    case Outcome::duplicate_doi:
        return {QStringLiteral("Duplicate DOI"), QStringLiteral("This DOI already exists in your library:\n") + result.doi};
    case Outcome::password_protected:
    case Outcome::unreadable:
    case Outcome::no_text:
        return {error, QStringLiteral("Could not extract text from the selected PDF.\nIt may be scanned/image-only.")};
    case Outcome::analysis_failed:
        return {QStringLiteral("Review could not be completed"),
                QStringLiteral("The article could not be analysed reliably.\n"
                               "Please run 'Review Article' again or select another article.")};
    case Outcome::save_failed:
        return {error, QStringLiteral("Could not save the article.")};
    // These outcomes give an empty notice, so the caller must check for one before showing a
    // message and deal with a rejected key itself.
    case Outcome::imported:
    case Outcome::key_rejected:
    case Outcome::cancelled:
        break;
    }
    return {};
}

}  // namespace import_pipeline
