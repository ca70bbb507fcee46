#include "modules/pdf_handler.h"

#include "modules/path_util.h"

#include "config.h"
#include "modules/logging.h"
#include "modules/text_util.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include <mupdf/fitz.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>

namespace pdf_handler {

// A MuPDF failure, carrying MuPDF's message; it never leaves this file.
class PdfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The document is encrypted with a user password, so nothing in it can be read.
class PasswordRequiredError : public PdfError {
public:
    PasswordRequiredError() : PdfError("the PDF is password-protected: it needs a password to open") {}
};

namespace {

// ---------------------------------------------------------------------------------------------
// The MuPDF layer. fz_try/fz_catch are setjmp/longjmp, so every one of them lives in a plain
// function below that holds no C++ object with a destructor; failures come back as a status
// and a copied message, and the C++ layer turns them into PdfError.

struct FzError {
    char text[512];
};

void keep_message(fz_context* ctx, FzError* err)
{
    const char* message = fz_caught_message(ctx);
    std::snprintf(err->text, sizeof err->text, "%s", message && *message ? message : "unknown MuPDF error");
}

// MuPDF would print these on standard error; they are diagnostics for us, so debug lines.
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
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) {
        std::snprintf(err->text, sizeof err->text, "%s", "cannot create MuPDF context");
        return nullptr;
    }
    fz_set_warning_callback(ctx, on_mupdf_warning, nullptr);
    fz_set_error_callback(ctx, on_mupdf_error, nullptr);
    int failed = 0;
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

fz_document* open_document(fz_context* ctx, const char* filename, FzError* err)
{
    fz_document* doc = nullptr;
    int failed = 0;
    fz_var(doc);
    fz_var(failed);
    fz_try(ctx)
    {
        doc = fz_open_document(ctx, filename);
    }
    fz_catch(ctx)
    {
        keep_message(ctx, err);
        failed = 1;
    }
    return failed ? nullptr : doc;
}

// Whether the document needs a password: 1 yes, 0 no, -1 failed with `err` filled.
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

// The page count, or -1 with `err` filled.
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

// The plain text of page `number` (0-based) as a new UTF-8 buffer, or null with `err` filled.
fz_buffer* page_text(fz_context* ctx, fz_document* doc, int number, FzError* err)
{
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
    // Only what lies on the page: printer's marks and lines running off the media box are not
    // part of the article and must not become its title.
    fz_stext_options options{};
    options.flags = FZ_STEXT_MEDIABOX_CLIP;
    fz_try(ctx)
    {
        page = fz_load_page(ctx, doc, number);
        text = fz_new_stext_page_from_page(ctx, page, &options);
        buf = fz_new_buffer(ctx, 4096);
        out = fz_new_output_with_buffer(ctx, buf);
        fz_print_stext_page_as_text(ctx, out, text);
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
        fz_drop_buffer(ctx, buf);
        return nullptr;
    }
    return buf;
}

// Copies the metadata entry `key` into `buf` (NUL-terminated, cut at `size`). Returns the size
// the full value needs including its NUL, -1 when the entry is absent, or -2 with `err` filled.
int lookup_metadata(fz_context* ctx, fz_document* doc, const char* key, char* buf, int size, FzError* err)
{
    int needed = -1;
    int failed = 0;
    fz_var(needed);
    fz_var(failed);
    fz_try(ctx)
    {
        needed = fz_lookup_metadata(ctx, doc, key, buf, size);
    }
    fz_catch(ctx)
    {
        keep_message(ctx, err);
        failed = 1;
    }
    return failed ? -2 : needed;
}

// ---------------------------------------------------------------------------------------------
// The C++ layer.

// One context and its open document for the length of one call; both are dropped on every
// path, the document first.
class Document {
public:
    explicit Document(const QString& path)
    {
        FzError err{};
        ctx_ = new_context(&err);
        if (!ctx_) throw PdfError(err.text);
        // MuPDF takes UTF-8 file names on Windows and native bytes elsewhere.
        const QByteArray name = config::IS_WIN ? path.toUtf8() : QFile::encodeName(path);
        doc_ = open_document(ctx_, name.constData(), &err);
        if (!doc_) {
            fz_drop_context(ctx_);
            throw PdfError(err.text);
        }
        // An encrypted document opens, but its pages and metadata come back as cipher bytes.
        const int needs = check_password(ctx_, doc_, &err);
        if (needs != 0) {
            fz_drop_document(ctx_, doc_);
            fz_drop_context(ctx_);
            if (needs > 0) throw PasswordRequiredError();
            throw PdfError(err.text);
        }
    }
    ~Document()
    {
        fz_drop_document(ctx_, doc_);
        fz_drop_context(ctx_);
    }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    int page_count()
    {
        FzError err{};
        const int count = count_pages(ctx_, doc_, &err);
        if (count < 0) throw PdfError(err.text);
        return count;
    }

    // Appends the UTF-8 text of page `number` to `out`.
    void append_page_text(int number, QByteArray& out)
    {
        FzError err{};
        fz_buffer* buf = page_text(ctx_, doc_, number, &err);
        if (!buf) throw PdfError(err.text);
        unsigned char* data = nullptr;
        const size_t len = fz_buffer_storage(ctx_, buf, &data);
        try {
            out.append(reinterpret_cast<const char*>(data), qsizetype(len));
        } catch (...) {
            fz_drop_buffer(ctx_, buf);
            throw;
        }
        fz_drop_buffer(ctx_, buf);
    }

    // The texts of pages [0, count) joined with "\n".
    QString pages_text(int count)
    {
        QByteArray utf8;
        for (int i = 0; i < count; ++i) {
            if (i > 0) utf8.append('\n');
            append_page_text(i, utf8);
        }
        return QString::fromUtf8(utf8);
    }

    // The texts of every page joined with "\n", calling `after_page(number, text so far)`
    // after each page.
    QString all_pages_text(int count, const std::function<void(int, const QByteArray&)>& after_page)
    {
        QByteArray utf8;
        for (int i = 0; i < count; ++i) {
            if (i > 0) utf8.append('\n');
            append_page_text(i, utf8);
            after_page(i, utf8);
        }
        return QString::fromUtf8(utf8);
    }

    // The value of one metadata entry; an empty string when absent.
    QString metadata(const char* key)
    {
        FzError err{};
        QByteArray buf(1024, Qt::Uninitialized);
        int needed = lookup_metadata(ctx_, doc_, key, buf.data(), int(buf.size()), &err);
        if (needed > buf.size()) {
            buf.resize(needed);
            needed = lookup_metadata(ctx_, doc_, key, buf.data(), int(buf.size()), &err);
        }
        if (needed == -2) throw PdfError(err.text);
        if (needed <= 0) return {};
        return QString::fromUtf8(buf.constData());
    }

    Metadata all_metadata()
    {
        static const struct {
            const char* key;
            const char* name;
        } entries[] = {
            {FZ_META_INFO_TITLE, "title"},
            {FZ_META_INFO_AUTHOR, "author"},
            {FZ_META_INFO_SUBJECT, "subject"},
            {FZ_META_INFO_KEYWORDS, "keywords"},
            {FZ_META_INFO_CREATOR, "creator"},
            {FZ_META_INFO_PRODUCER, "producer"},
            {FZ_META_INFO_CREATIONDATE, "creationDate"},
            {FZ_META_INFO_MODIFICATIONDATE, "modDate"},
        };
        Metadata out;
        for (const auto& entry : entries) {
            const QString value = metadata(entry.key);
            if (!value.isEmpty()) out.append({QString::fromLatin1(entry.name), value});
        }
        return out;
    }

private:
    fz_context* ctx_ = nullptr;
    fz_document* doc_ = nullptr;
};

// MuPDF opens a file cut short without complaint when it can rebuild the cross-reference
// table, but the page tree is lost with the missing tail: such a file is broken, not empty.
constexpr const char* no_pages = "document has no pages";

// Logs the failure being handled and says which kind it was.
ExtractError log_failure(const char* pattern, const QString& path)
{
    const QString message = logging::fmt(pattern, QDir::toNativeSeparators(path));
    const std::exception_ptr failure = std::current_exception();
    logging::error_with_trace(message, failure);
    try {
        std::rethrow_exception(failure);
    } catch (const PasswordRequiredError&) {
        return ExtractError::password_required;
    } catch (...) {
        return ExtractError::unreadable;
    }
}

// A metadata title worth more than the first page: not blank, not "untitled", six characters at least.
bool usable_metadata_title(const QString& trimmed)
{
    return !trimmed.isEmpty() && trimmed.toLower() != u"untitled" && text_util::char_length(trimmed) >= 6;
}

}  // namespace

QString metadata_value(const Metadata& metadata, const QString& key)
{
    for (const auto& [k, v] : metadata)
        if (k == key) return v;
    return {};
}

TextAndMetadata extract_text_and_metadata_from_pdf(const QString& path)
{
    const QString file = path_util::normalise(path);
    try {
        Document doc(file);
        const int count = doc.page_count();
        if (count < 1) throw PdfError(no_pages);
        TextAndMetadata out;
        out.text = doc.pages_text(count);
        out.metadata = doc.all_metadata();
        return out;
    } catch (...) {
        TextAndMetadata failed;
        failed.error = log_failure("Failed to extract text/metadata from PDF: %s", file);
        return failed;
    }
}

bool needs_password(const QString& path)
{
    try {
        Document doc(path_util::normalise(path));
        return false;
    } catch (const PasswordRequiredError&) {
        return true;
    } catch (const std::exception& e) {
        // Not readable for another reason; the extraction that follows reports it.
        logging::debug_with_trace(QStringLiteral("PDF password check could not open the file"), e);
        return false;
    }
}

QString extract_text_from_pdf(const QString& path)
{
    return extract_text_and_metadata_from_pdf(path).text;
}

QString extract_text_first_pages(const QString& path, int pages)
{
    const QString file = path_util::normalise(path);
    try {
        Document doc(file);
        // Without pages this still asks for the first one, which fails and is logged.
        const int count = qMax(1, qMin(pages, doc.page_count()));
        return doc.pages_text(count);
    } catch (...) {
        log_failure("Failed to read first pages from PDF: %s", file);
        return {};
    }
}

QString extract_doi_from_text(const QString& text)
{
    static const QRegularExpression doi(
        QStringLiteral(R"(\b10\.\d{4,9}/[^\s"<>]+)"),
        QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = doi.match(text);
    if (!match.hasMatch()) return {};
    QString found = match.captured(0);
    static const QString trailing = QStringLiteral(").,;]>}");
    qsizetype end = found.size();
    while (end > 0 && trailing.contains(found[end - 1])) --end;
    found.truncate(end);
    return found.toLower();
}

QString _title_from_page_text(const QString& page_text)
{
    static const QRegularExpression line_break(QStringLiteral("\r\n|[\n\r\v\f\x1c\x1d\x1e\u0085\u2028\u2029]"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression masthead(
        QStringLiteral(R"((journal|volume|vol\.|issue|issn|doi:|http|copyright|abstract|table of contents|editorial))"),
        QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::CaseInsensitiveOption);
    static const QString strip_set = QStringLiteral(" .;:-");

    QStringList lines;
    for (const QString& raw : page_text.split(line_break)) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        lines.append(line);
        if (lines.size() == 30) break;
    }

    QString best;
    qsizetype best_length = -1;
    for (const QString& line : lines) {
        if (masthead.match(line).hasMatch()) continue;
        const qsizetype length = text_util::char_length(line);
        if (length < 10 || length > 200) continue;
        const QString candidate = text_util::strip_chars(line, strip_set);
        const qsizetype candidate_length = text_util::char_length(candidate);
        if (candidate_length > best_length) {
            best = candidate;
            best_length = candidate_length;
        }
    }
    return best;
}

QString extract_title_from_pdf(const QString& path)
{
    const QString file = path_util::normalise(path);
    try {
        Document doc(file);
        const QString title = doc.metadata(FZ_META_INFO_TITLE).trimmed();
        if (usable_metadata_title(title)) return title;
        if (doc.page_count() < 1) throw PdfError(no_pages);
        return _title_from_page_text(doc.pages_text(1));
    } catch (...) {
        log_failure("Failed to extract title from PDF: %s", file);
        return {};
    }
}

ArticleText read_article(const QString& path, int first_pages)
{
    const QString file = path_util::normalise(path);
    ArticleText out;
    QString metadata_title;
    std::optional<QString> first_page;
    try {
        Document doc(file);
        metadata_title = doc.metadata(FZ_META_INFO_TITLE).trimmed();
        const int count = doc.page_count();
        if (count < 1) throw PdfError(no_pages);
        const int lead = qBound(1, first_pages, count);
        out.text = doc.all_pages_text(count, [&](int number, const QByteArray& so_far) {
            if (number == 0) first_page = QString::fromUtf8(so_far);
            if (number + 1 == lead) out.first_pages = QString::fromUtf8(so_far);
        });
    } catch (...) {
        out.error = log_failure("Failed to extract text/metadata from PDF: %s", file);
        out.text.clear();
    }
    if (usable_metadata_title(metadata_title))
        out.title = metadata_title;
    else if (first_page)
        out.title = _title_from_page_text(*first_page);
    return out;
}

}  // namespace pdf_handler
