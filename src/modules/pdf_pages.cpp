/*
 * Turns a PDF into one string per page by running MuPDF's C calls behind small helpers that return
 * a status. read_pages makes a context, opens the document, asks about a password, counts the
 * pages and then takes their text one by one, asking the stop callback before each. The helpers
 * share that context, which is dropped after everything made with it. A failure travels as text in
 * an FzError and comes out as a Pages without pages but with an error kind, which extract_pages
 * also logs.
 */
#include "modules/pdf_pages.h"

#include "config.h"
#include "modules/logging.h"
#include "modules/path_util.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <mupdf/fitz.h>

#include <cstdio>

namespace pdf_pages {

namespace {

// ---------------------------------------------------------------------------------------------
// The MuPDF layer: fz_try/fz_catch are setjmp/longjmp, so each lives in a plain function that
// holds no C++ object with a destructor and reports failure through a status and a copied
// message.

struct FzError {
    // A fixed array needs no destructor, so a longjmp can pass it. A longer message is cut to 511
    // bytes and the terminator.
    char text[512];
};

// Called inside fz_catch, while the context still holds the message. The copy outlives the
// context, which read_pages may drop before it reads the text.
void keep_message(fz_context* ctx, FzError* err)
{
    const char* message = fz_caught_message(ctx);
    std::snprintf(err->text, sizeof err->text, "%s", message && *message ? message : "unknown MuPDF error");
}

void forward_to_log(const char* kind, const char* message) noexcept
{
    try {
        logging::debug(QString::fromLatin1(kind) + QString::fromUtf8(message));
    } catch (...) {
        // Must not unwind into MuPDF's C frames.
    }
}

void on_mupdf_warning(void*, const char* message)
{
    forward_to_log("MuPDF warning: ", message);
}

void on_mupdf_error(void*, const char* message)
{
    forward_to_log("MuPDF error: ", message);
}

fz_context* new_context(FzError* err)
{
    // Passing no locks ties the context to one thread at a time; read_pages keeps to that by
    // making and dropping it within one call.
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) {
        std::snprintf(err->text, sizeof err->text, "%s", "cannot create MuPDF context");
        return nullptr;
    }
    fz_set_warning_callback(ctx, on_mupdf_warning, nullptr);
    fz_set_error_callback(ctx, on_mupdf_error, nullptr);
    int failed = 0;
    // fz_var keeps a variable that changes inside fz_try out of a register, where the longjmp into
    // fz_catch could undo the change.
    fz_var(failed);
    fz_try(ctx)
    {
        fz_register_document_handlers(ctx);
    }
    fz_catch(ctx)
    {
        keep_message(ctx, err);
        failed = 1;
    }
    if (failed) {
        fz_drop_context(ctx);
        return nullptr;
    }
    return ctx;
}

// Opened as a PDF whatever the file is called: the store reads its copies under their hidden
// temporary names, before they are renamed into place.
fz_document* open_document(fz_context* ctx, const char* filename, FzError* err)
{
    fz_document* doc = nullptr;
    fz_stream* file = nullptr;
    int failed = 0;
    fz_var(doc);
    fz_var(file);
    fz_var(failed);
    fz_try(ctx)
    {
        file = fz_open_file(ctx, filename);
        doc = fz_open_document_with_stream(ctx, "application/pdf", file);
    }
    fz_always(ctx)
    {
        // The document holds its own reference to the stream, so this one is released on success
        // too. If fz_open_file threw, `file` is still null, which the drop accepts.
        fz_drop_stream(ctx, file);
    }
    fz_catch(ctx)
    {
        keep_message(ctx, err);
        failed = 1;
    }
    return failed ? nullptr : doc;
}

// 1 when the document needs a password, 0 when not, -1 on failure.
int check_password(fz_context* ctx, fz_document* doc, FzError* err)
{
    int needs = 0;
    int failed = 0;
    fz_var(needs);
    fz_var(failed);
    fz_try(ctx)
    {
        needs = fz_needs_password(ctx, doc) ? 1 : 0;
    }
    fz_catch(ctx)
    {
        keep_message(ctx, err);
        failed = 1;
    }
    return failed ? -1 : needs;
}

// The number of pages, or -1 with `err` filled. Zero is passed on as a valid count, and read_pages
// decides that it is an error.
int count_pages(fz_context* ctx, fz_document* doc, FzError* err)
{
    int count = 0;
    int failed = 0;
    fz_var(count);
    fz_var(failed);
    fz_try(ctx)
    {
        count = fz_count_pages(ctx, doc);
    }
    fz_catch(ctx)
    {
        keep_message(ctx, err);
        failed = 1;
    }
    return failed ? -1 : count;
}

// The plain text of page `number` (0-based) as a new buffer, or null with `err` filled. The
// same options as the whole-text extraction, so both give the same text.
fz_buffer* page_text(fz_context* ctx, fz_document* doc, int number, FzError* err)
{
    // All four start as null, so whichever step below throws, the drops meet either null or a
    // finished object.
    fz_page* page = nullptr;
    fz_stext_page* text = nullptr;
    fz_buffer* buf = nullptr;
    fz_output* out = nullptr;
    int failed = 0;
    fz_var(page);
    fz_var(text);
    fz_var(buf);
    fz_var(out);
    fz_var(failed);
    fz_stext_options options{};
    options.flags = FZ_STEXT_MEDIABOX_CLIP;
    fz_try(ctx)
    {
        page = fz_load_page(ctx, doc, number);
        text = fz_new_stext_page_from_page(ctx, page, &options);
        buf = fz_new_buffer(ctx, 4096);
        out = fz_new_output_with_buffer(ctx, buf);
        fz_print_stext_page_as_text(ctx, out, text);
        // Closing finishes the output and flushes what it still holds. It must come before the
        // drop, which does not do this.
        fz_close_output(ctx, out);
    }
    fz_always(ctx)
    {
        fz_drop_output(ctx, out);
        fz_drop_stext_page(ctx, text);
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx)
    {
        keep_message(ctx, err);
        failed = 1;
    }
    if (failed) {
        // The buffer is dropped only on failure, since on success it passes to the caller, who
        // must drop it.
        fz_drop_buffer(ctx, buf);
        return nullptr;
    }
    return buf;
}

// ---------------------------------------------------------------------------------------------

Pages failure(pdf_handler::ExtractError kind, const QString& message)
{
    Pages out;
    out.error = kind;
    out.message = message;
    return out;
}

}  // namespace

// The returned `pages` is either complete or empty: an error on a late page discards the earlier
// ones. Once the document is open, every branch runs on to the drops at the end, so leave the loop
// with a break and not with a return.
Pages read_pages(const QString& path, const StopCheck& stop)
{
    const QString file = path_util::normalise(path);
    FzError err{};
    fz_context* ctx = new_context(&err);
    if (!ctx) return failure(pdf_handler::ExtractError::unreadable, QString::fromUtf8(err.text));
    // MuPDF takes UTF-8 file names on Windows and native bytes elsewhere.
    const QByteArray name = config::IS_WIN ? file.toUtf8() : QFile::encodeName(file);
    fz_document* doc = open_document(ctx, name.constData(), &err);
    if (!doc) {
        fz_drop_context(ctx);
        return failure(pdf_handler::ExtractError::unreadable, QString::fromUtf8(err.text));
    }
    Pages out;
    const int needs = check_password(ctx, doc, &err);
    // A failed password check (-1) leaves the count at -1 as well, so it ends in the `count < 0`
    // branch with the message that the check put into `err`.
    const int count = needs == 0 ? count_pages(ctx, doc, &err) : -1;
    if (needs > 0) {
        out = failure(pdf_handler::ExtractError::password_required,
                      QStringLiteral("the PDF is password-protected: it needs a password to open"));
    } else if (count < 0) {
        out = failure(pdf_handler::ExtractError::unreadable, QString::fromUtf8(err.text));
    } else if (count == 0) {
        // A file cut short may open with its page tree lost: broken, not empty.
        out = failure(pdf_handler::ExtractError::unreadable, QStringLiteral("document has no pages"));
    } else {
        out.pages.reserve(count);
        for (int i = 0; i < count; ++i) {
            if (stop && stop()) {
                // If the stop comes at index 3, the three pages already read are discarded.
                // `error` stays none, so ok() is false only through `stopped`.
                out = Pages{};
                out.stopped = true;
                break;
            }
            fz_buffer* buf = page_text(ctx, doc, i, &err);
            if (!buf) {
                out = failure(pdf_handler::ExtractError::unreadable, QString::fromUtf8(err.text));
                break;
            }
            unsigned char* data = nullptr;
            const size_t len = fz_buffer_storage(ctx, buf, &data);
            // `data` points into the buffer, so the text is converted, by its length, before the
            // buffer is dropped.
            out.pages.append(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(len)));
            fz_drop_buffer(ctx, buf);
        }
    }
    fz_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return out;
}

Pages extract_pages(const QString& path)
{
    // No stop callback is passed, so the result is either complete or an error to log.
    Pages out = read_pages(path);
    if (out.error != pdf_handler::ExtractError::none) {
        const QString file = path_util::normalise(path);
        logging::error(logging::fmt("Failed to extract text/metadata from PDF: %s", QDir::toNativeSeparators(file)) +
                       QStringLiteral("\nPdfError: ") + out.message);
    }
    return out;
}

QString join_pages(const QStringList& pages)
{
    // An empty page keeps its place: "a", "" and "b" give "a\n\nb".
    return pages.join(u'\n');
}

}  // namespace pdf_pages
