#include "ui/article_import.h"

#include "modules/ai_handler.h"
#include "modules/file_dialog_helper.h"
#include "modules/db_handler.h"
#include "modules/logging.h"
#include "modules/pdf_handler.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QProgressDialog>

#include <exception>

namespace article_import {

namespace {

const QString PDF_FILTER = QStringLiteral("PDF Files (*.pdf)");
const QString UPLOAD_CAPTION = QStringLiteral("Select article to Upload");

// Closes the progress dialog on every way out of the import, errors included.
struct ProgressGuard {
    QProgressDialog* dialog;
    ~ProgressGuard()
    {
        if (dialog) {
            dialog->cancel();
            dialog->close();
            dialog->deleteLater();
        }
    }
};

QProgressDialog* make_progress(QWidget* parent)
{
    auto* progress = new QProgressDialog(QStringLiteral("Reading article…"), QString(), 0, 100, parent);
    auto* bar = new QProgressBar(progress);
    bar->setTextVisible(false);
    bar->setStyleSheet(QStringLiteral(
        "QProgressBar { border: none; background: transparent; min-height: 2px; max-height: 2px; }\n"
        "QProgressBar::chunk { background-color: #F39C12; width: 1px; }"));
    progress->setBar(bar);
    progress->setCancelButton(nullptr);
    progress->setRange(0, 100);
    progress->setWindowTitle(QStringLiteral("Processing"));
    progress->setWindowModality(Qt::ApplicationModal);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(0);
    progress->setValue(0);
    progress->show();
    QApplication::processEvents();
    return progress;
}

// The chosen file from the import's own file dialog, with `last_open_dir` updated; empty when
// cancelled.
QString choose_pdf_to_upload(QuenmiraApp& window)
{
    const QString path = dialogs::get_open_file_name(&window, UPLOAD_CAPTION, _start_folder(window), PDF_FILTER);
    if (path.isEmpty()) return {};
    window.settings().setValue(QStringLiteral("last_open_dir"), QFileInfo(path).absolutePath());
    window.settings().sync();
    return path;
}

QString value_of(const FieldMap& map, const QString& key)
{
    for (const auto& [k, v] : map)
        if (k == key) return v.toString();
    return {};
}

bool has_key(const FieldMap& map, const QString& key)
{
    for (const auto& kv : map)
        if (kv.first == key) return true;
    return false;
}

struct Analysis {
    ai_handler::ArticleData data;
    int tokens = 0;
    std::exception_ptr error;
};

}  // namespace

void _wait_processing_events(int ms)
{
    if (ms <= 0) {
        QApplication::processEvents();
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void _stage(QProgressDialog& progress, const QString& label, int value, int pause_ms)
{
    progress.setLabelText(label);
    if (value >= 0 && progress.maximum() != 0) progress.setValue(value);
    QApplication::processEvents();
    _wait_processing_events(pause_ms);
}

QString _start_folder(QuenmiraApp& window)
{
    const QString stored = window.settings().value(QStringLiteral("last_open_dir")).toString();
    if (!stored.isEmpty() && QFileInfo(stored).isDir()) return stored;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

FieldMap _record_fields(const FieldMap& article_data)
{
    FieldMap out;
    for (const auto& [key, value] : article_data)
        if (REVIEW_FIELD_KEYS.contains(key) || key == u"flagged") out.append({key, value});
    if (!has_key(out, QStringLiteral("flagged"))) out.append({QStringLiteral("flagged"), QVariant(false)});
    return out;
}

void upload_new_pdf_with_ai(QuenmiraApp& window)
{
    // 1-2. The key first, before the user picks anything.
    QString model = window.current_gpt_model();
    if (model.isEmpty()) model = ai_handler::DEFAULT_MODEL;
    try {
        ai_handler::validate_openai_key(model);
    } catch (const ai_handler::OpenAIAuthError&) {
        window._show_api_key_invalid_dialog();
        return;
    }

    // 3-4.
    const QString path = choose_pdf_to_upload(window);
    if (path.isEmpty()) return;

    // 5-7. Same bytes: a stored copy, or the legacy bytes of an older record.
    const QString digest = db_handler::_hash_file(path);
    bool same_bytes = db_handler::get_review_by_sha256(digest).has_value();
    if (!same_bytes) {
        for (const auto& [id, legacy] : db_handler::get_legacy_blob_digests()) {
            if (legacy == digest) {
                same_bytes = true;
                break;
            }
        }
    }
    if (same_bytes) {
        dialogs::warning(&window, QStringLiteral("Duplicate Article"),
                         QStringLiteral("This exact article is already in your library."));
        return;
    }

    // 8. Same title.
    const QString title = pdf_handler::extract_title_from_pdf(path);
    if (!title.isEmpty() && db_handler::get_review_by_title(title)) {
        dialogs::warning(&window, QStringLiteral("Duplicate Article"),
                         QStringLiteral("An article with the title '%1' already exists.").arg(title));
        return;
    }

    // 9. Same DOI inside a stored reference.
    const QString doi = pdf_handler::extract_doi_from_text(pdf_handler::extract_text_first_pages(path, 2));
    if (!doi.isEmpty()) {
        const QString probe = doi.toLower().trimmed();
        for (const JournalReview& r : db_handler::get_all_reviews()) {
            if (r.reference.toLower().contains(probe)) {
                dialogs::warning(&window, QStringLiteral("Duplicate DOI"),
                                 QStringLiteral("This DOI already exists in your library:\n") + doi);
                return;
            }
        }
    }

    // 10-11.
    ProgressGuard guard{make_progress(&window)};
    QProgressDialog& progress = *guard.dialog;
    _stage(progress, QStringLiteral("Reading article…"), 10, _stage_pause_ms);
    _stage(progress, QStringLiteral("Processing article…"), 25, _stage_pause_ms);
    _stage(progress, QStringLiteral("Extracting text from the article…"), 40, _stage_pause_ms);

    // 12.
    // Pages without a text layer still join with line breaks: white space alone is no text.
    const QString full_text = pdf_handler::extract_text_from_pdf(path);
    if (full_text.trimmed().isEmpty()) {
        dialogs::warning(&window, QStringLiteral("Error"),
                         QStringLiteral("Could not extract text from the selected PDF.\nIt may be scanned/image-only."));
        return;
    }

    // 13.
    _stage(progress, QStringLiteral("Analysing article…"), -1, _stage_pause_ms);
    progress.setRange(0, 0);
    QApplication::processEvents();

    // 14. The field extraction on a worker of its own; the GUI thread keeps processing events.
    model = window.current_gpt_model();
    if (model.isEmpty()) model = ai_handler::DEFAULT_MODEL;
    Analysis analysis;
    {
        QThreadPool pool;
        pool.setMaxThreadCount(1);
        QFuture<void> done = QtConcurrent::run(&pool, [&analysis, full_text, model] {
            try {
                auto [data, tokens] = ai_handler::analyze_text_with_gpt(full_text, model);
                analysis.data = std::move(data);
                analysis.tokens = tokens;
            } catch (...) {
                analysis.error = std::current_exception();
            }
        });
        while (!done.isFinished()) {
            QApplication::processEvents();
            _wait_processing_events(_POLL_MS);
        }
        pool.waitForDone();
    }

    // 15.
    if (analysis.error) {
        try {
            std::rethrow_exception(analysis.error);
        } catch (const ai_handler::OpenAIAuthError&) {
            progress.cancel();
            window._show_api_key_invalid_dialog();
            return;
        }
    }

    // 16-17.
    progress.setRange(0, 100);
    if (analysis.data.isEmpty() || value_of(analysis.data, QStringLiteral("title")).trimmed().isEmpty()) {
        progress.cancel();
        dialogs::message(&window, QMessageBox::Warning, QStringLiteral("Review could not be completed"),
                         QStringLiteral("The article could not be analysed reliably.\n"
                                        "Please run 'Review Article' again or select another article."),
                         {{QStringLiteral("Close"), QMessageBox::AcceptRole}});
        return;
    }

    // 18-19. Only the record's columns go to the store: models often echo extra keys.
    _stage(progress, QStringLiteral("Post-processing metadata…"), 70, _stage_pause_ms);
    const FieldMap record = _record_fields(analysis.data);
    _stage(progress, QStringLiteral("Saving to database…"), 90, _stage_pause_ms);
    if (!db_handler::save_review_and_attach(record, path)) {
        progress.cancel();
        dialogs::warning(&window, QStringLiteral("Error"), QStringLiteral("Could not save the article."));
        return;
    }

    // 20-21.
    window.load_articles_from_db();
    FieldMap details = record;
    details.removeIf([](const QPair<QString, QVariant>& kv) { return kv.first == u"pdf_data"; });
    window._show_article_details(details, true);

    // 22-23.
    const QString stored_title = value_of(record, QStringLiteral("title"));
    progress.setLabelText(QStringLiteral("Process complete!"));
    progress.setValue(100);
    window.status_label->setText(QStringLiteral("Article '%1' added successfully.").arg(stored_title));
}

void replace_pdf_for_selected_record(QuenmiraApp& window)
{
    const auto article = window._current_article();
    if (!article) {
        dialogs::warning(&window, QStringLiteral("No Selection"), QStringLiteral("Please select a journal entry first."));
        return;
    }
    if (!article->pdf_path.isEmpty() || !article->pdf_data.isEmpty()) {
        const auto answer = dialogs::question(
            &window, QStringLiteral("Replace PDF"),
            QStringLiteral("A PDF is already attached to '%1'. Do you want to replace it?").arg(article->title),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
    }
    const QString path = file_dialog_helper::get_file_dialog(&window, QStringLiteral("Select PDF to Replace"), PDF_FILTER);
    if (path.isEmpty()) return;
    if (db_handler::attach_pdf_to_record(article->id, path)) {
        window.status_label->setText(QStringLiteral("PDF for '%1' has been replaced.").arg(article->title));
        dialogs::information(&window, QStringLiteral("Success"), QStringLiteral("The PDF has been successfully replaced."));
    } else {
        // The store has logged why; say plainly that nothing changed.
        dialogs::warning(&window, QStringLiteral("Replace PDF"),
                         QStringLiteral("The PDF could not be attached. The article keeps its previous PDF."));
    }
    window.load_articles_from_db();
}

void upload_pdf(QuenmiraApp& window)
{
    const auto article = window._current_article();
    if (!article) {
        dialogs::warning(&window, QStringLiteral("No Selection"), QStringLiteral("Please select a journal entry first."));
        return;
    }
    const QString path = choose_pdf_to_upload(window);
    if (path.isEmpty()) return;
    if (db_handler::attach_pdf_to_record(article->id, path)) {
        window.status_label->setText(QStringLiteral("PDF attached to Record ID %1.").arg(article->id));
        dialogs::information(&window, QStringLiteral("Upload Successful"),
                             QStringLiteral("Article has been stored in the database."));
    } else {
        dialogs::warning(&window, QStringLiteral("Attach PDF"), QStringLiteral("The PDF could not be attached."));
    }
    window.load_articles_from_db();
}

}  // namespace article_import
