// The PDF side of the store: copies in the storage folder, their digests, attaching, opening
// and deleting, and the recovery of writes a killed process left unfinished.
#include "modules/db_handler.h"

#include "config.h"
#include "modules/db_handler_internal.h"
#include "modules/logging.h"
#include "modules/page_text_store.h"
#include "modules/path_util.h"
#include "modules/sqlite_db.h"
#include "modules/system_open.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryFile>
#include <QtCore/QUuid>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

using sqlite_db::Begin;
using sqlite_db::Connection;
using sqlite_db::Statement;
using sqlite_db::UnitOfWork;

namespace db_handler {

using namespace detail;

namespace {

// Bytes read at a time (1 MiB), so copying or hashing a large PDF never holds the whole file in
// memory.
constexpr qint64 HASH_CHUNK = 1048576;
const QString PART_SUFFIX = QStringLiteral(".part");
const QString GONE_SUFFIX = QStringLiteral(".del");

// Absolute and cleaned, but with links left unresolved. The prefix tests below append a slash to
// it; code that must see through links asks for the canonical path as well.
QString storage_base()
{
    return QDir::cleanPath(QFileInfo(config::STORAGE_DIR()).absoluteFilePath());
}

// The hidden names beside a final copy: a new copy before its commit, an old one after it.
QString part_path(const QString& final_abs)
{
    // "ab/cd/x.pdf" becomes "ab/cd/.x.pdf.part". Staying in the folder of the final copy keeps the
    // later step a plain rename, with no bytes to move.
    const QFileInfo fi(final_abs);
    return fi.absolutePath() + QStringLiteral("/.") + fi.fileName() + PART_SUFFIX;
}

QString gone_path(const QString& final_abs)
{
    const QFileInfo fi(final_abs);
    return fi.absolutePath() + QStringLiteral("/.") + fi.fileName() + GONE_SUFFIX;
}

// Handing over UTF-16 states the encoding outright, so names with non-ASCII letters do not depend
// on the local narrow encoding.
std::filesystem::path fs_path(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}

QString fs_message(const std::error_code& ec)
{
    return QString::fromLocal8Bit(ec.message().c_str());
}

// Renames within one folder; replaces nothing that exists. The error names the cause.
void rename_file(const QString& from, const QString& to)
{
    // std::filesystem::rename may replace an existing file, hence the test first. exists() follows
    // links and is false for a dangling one, which the second test catches.
    if (QFileInfo::exists(to) || QFileInfo(to).isSymLink())
        throw std::runtime_error(("Cannot rename " + from + " to " + to + ": the target exists").toStdString());
    std::error_code ec;
    std::filesystem::rename(fs_path(from), fs_path(to), ec);
    if (ec) throw std::runtime_error(("Cannot rename " + from + " to " + to + ": " + fs_message(ec)).toStdString());
}

// False covers both a failure and a file that was not there. In the second case the system reports
// no error and `why` stays as it was.
bool remove_file(const QString& path, QString* why = nullptr)
{
    std::error_code ec;
    const bool removed = std::filesystem::remove(fs_path(path), ec);
    if (ec && why) *why = fs_message(ec);
    return removed && !ec;
}

// Clean-up for paths that already report another error: an empty path or a missing file is
// ignored, and a failed removal leaves just a debug line. What stays behind is left to
// _recover_storage.
void remove_quietly(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile()) return;
    QString why;
    if (!remove_file(path, &why)) logging::debug(logging::fmt("Could not remove %s: %s", path, why));
}

// A new copy of the source under its hidden temporary name, with size and digest. The digest
// is taken from the bytes as they are written, so the copy is read only once, or, for a file
// the caller has hashed, taken from the caller once the copy shows the same file.
struct StagedCopy {
    // The text that goes into pdf_path, relative to the storage folder.
    QString rel;
    // Where the copy belongs after the commit; until then the bytes lie at part_abs.
    QString final_abs;
    QString part_abs;
    // Counted from the bytes written, so it matches the digest even if the source changes later.
    qint64 size = 0;
    QString digest;
};

// Writes the whole chunk. Qt reports a short write (a full disk) as "Unknown error"; writing
// the rest again yields the system's own reason, which the error then names.
void write_all(QFile& dest, const QByteArray& chunk, const QString& path)
{
#if defined(Q_OS_UNIX)
    // Writes to the descriptor itself, past QFile, which therefore knows nothing of these errors;
    // they must be thrown here. A single write may take just part of the chunk, so the loop moves
    // on by what was accepted.
    const char* p = chunk.constData();
    qint64 left = chunk.size();
    while (left > 0) {
        const ssize_t n = ::write(dest.handle(), p, size_t(left));
        // A signal arrived before a byte was written; nothing is lost, so the same rest is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so a full disk is reported in its place.
            const int code = n < 0 ? errno : ENOSPC;
            throw std::runtime_error(
                (QString::fromLocal8Bit(std::strerror(code)) + QStringLiteral(": ") + path).toStdString());
        }
        p += n;
        left -= n;
    }
#else
    if (dest.write(chunk) != chunk.size())
        throw std::runtime_error((dest.errorString() + QStringLiteral(": ") + path).toStdString());
#endif
}

StagedCopy stage_copy(const QString& source, const QString& rel, const FileDigest* known = nullptr)
{
    StagedCopy out;
    out.rel = rel;
    const auto final_abs = _resolve_abs_path(rel);
    if (!final_abs) throw std::runtime_error("storage path could not be resolved");
    out.final_abs = *final_abs;
    out.part_abs = part_path(out.final_abs);

    const QString folder = QFileInfo(out.final_abs).absolutePath();
    std::error_code ec;
    std::filesystem::create_directories(fs_path(folder), ec);
    if (ec) throw std::runtime_error(("Cannot create folder " + folder + ": " + fs_message(ec)).toStdString());
    // The folder must really lie in storage: a link planted there could lead the copy elsewhere.
    const QString canonical_base = QFileInfo(storage_base()).canonicalFilePath();
    const QString canonical_folder = QFileInfo(folder).canonicalFilePath();
    if (canonical_base.isEmpty() || !canonical_folder.startsWith(canonical_base + u'/'))
        throw std::runtime_error(("Storage folder " + folder + " lies outside the storage folder").toStdString());

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw std::runtime_error((in.errorString() + QStringLiteral(": ") + source).toStdString());
    QFile dest(out.part_abs);
    if (!dest.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        throw std::runtime_error((dest.errorString() + QStringLiteral(": ") + out.part_abs).toStdString());
    try {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QByteArray chunk;
        while (true) {
            chunk = in.read(HASH_CHUNK);
            if (chunk.isEmpty()) break;
            if (!known) hash.addData(chunk);
            write_all(dest, chunk, out.part_abs);
            out.size += chunk.size();
        }
        if (in.error() != QFileDevice::NoError)
            throw std::runtime_error((in.errorString() + QStringLiteral(": ") + source).toStdString());
        const QFileInfo info(source);
        dest.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
        dest.setFileTime(info.lastRead(), QFileDevice::FileAccessTime);
        dest.close();
        if (dest.error() != QFileDevice::NoError)
            throw std::runtime_error((dest.errorString() + QStringLiteral(": ") + out.part_abs).toStdString());
        if (known) {
            // Written to since it was hashed: the digest would not describe the copy.
            if (out.size != known->size || info.lastModified() != known->modified)
                throw std::runtime_error(("The file changed after it was hashed: " + source).toStdString());
            out.digest = known->sha256;
        } else {
            out.digest = QString::fromLatin1(hash.result().toHex());
        }
    } catch (...) {
        dest.close();
        remove_quietly(out.part_abs);
        throw;
    }
    return out;
}

// Whether any record other than `except_id` refers to the stored path.
bool referenced_elsewhere(Connection& c, const QString& rel, qint64 except_id)
{
    // Compares the stored text exactly. Several rows may share one path, and the file has to stay
    // as long as another of them names it.
    Statement s = c.prepare("SELECT 1 FROM journal_reviews WHERE pdf_path = ? AND id <> ? LIMIT 1");
    s.bind_text(1, rel).bind_int(2, except_id);
    return s.step();
}

// An old copy set aside before the commit that stops referring to it: renamed to its hidden
// ".del" name, then removed after the commit or put back when the unit of work fails.
class Retired {
public:
    // Sets the copy of `rel` aside when it exists in storage and no other record uses it.
    void set_aside(Connection& c, const QString& rel, qint64 id)
    {
        // Runs inside the caller's unit of work, so the answer about other records belongs to the
        // same transaction as the change to the row.
        if (rel.isEmpty() || referenced_elsewhere(c, rel, id)) return;
        // The path by its text serves the message: a file that exists there but was refused is
        // worth a warning, while one that is simply missing passes silently.
        const auto lexical = _resolve_abs_path(rel);
        if (!lexical) return;
        const auto abs = _resolve_stored_file(rel, true);
        if (!abs) {
            if (QFileInfo::exists(*lexical))
                logging::warning(logging::fmt("Refused to remove %s: it lies outside the storage folder", *lexical));
            return;
        }
        // A failed rename does not stop the caller. The row still gives up its path, the file
        // keeps its name, and final_ stays empty so that remove() and restore() have nothing to
        // do.
        try {
            rename_file(*abs, gone_path(*abs));
            final_ = *abs;
        } catch (const std::exception& e) {
            logging::warning(logging::fmt("Failed to remove file %s (continuing)", *abs) + QStringLiteral("\nOSError: ") +
                             QString::fromUtf8(e.what()));
        }
    }

    // After the commit. True when a file was removed.
    bool remove()
    {
        if (final_.isEmpty()) return false;
        QString why;
        const QString gone = gone_path(final_);
        if (!remove_file(gone, &why)) {
            logging::warning(logging::fmt("Failed to remove file %s (continuing)", final_) + QStringLiteral("\nOSError: ") +
                             why);
            // Cleared on failure too, so a later restore() cannot bring the copy back. The ".del"
            // file waits for _recover_storage.
            final_.clear();
            return false;
        }
        final_.clear();
        return true;
    }

    // The unit of work failed: the record still refers to the copy, so it goes back.
    void restore() noexcept
    {
        // Called from catch handlers, so a failed rename is logged and not thrown. It does nothing
        // when no copy was set aside.
        if (final_.isEmpty()) return;
        try {
            rename_file(gone_path(final_), final_);
        } catch (const std::exception& e) {
            // The next start puts it back (the record still refers to it).
            logging::error(logging::fmt("Could not put back %s: %s", final_, QString::fromUtf8(e.what())));
        }
        final_.clear();
    }

private:
    // Final path of the copy set aside, empty when there is none. No destructor acts on it: the
    // owner must call remove() after its commit or restore() after a failure.
    QString final_;
};

// Switches the row to the stored file in one statement, dropping any bytes held in the row. An id
// without a row would pass unnoticed, so the caller fetches the record first.
void set_pdf_columns(Connection& c, qint64 id, const StagedCopy& copy)
{
    Statement s = c.prepare(
        "UPDATE journal_reviews SET pdf_path = ?, pdf_size = ?, pdf_sha256 = ?, is_external = 1, pdf_data = NULL "
        "WHERE id = ?");
    s.bind_text(1, copy.rel).bind_int(2, copy.size).bind_text(3, copy.digest).bind_int(4, id);
    s.run();
}

// Writes back the same five columns from the record as it was read. Null values are bound as SQL
// NULL, so a missing path or digest does not come back as empty text.
void restore_pdf_columns(Connection& c, const JournalReview& before)
{
    Statement s = c.prepare(
        "UPDATE journal_reviews SET pdf_path = ?, pdf_size = ?, pdf_sha256 = ?, is_external = ?, pdf_data = ? "
        "WHERE id = ?");
    s.bind(1, before.pdf_path.isNull() ? QVariant() : QVariant(before.pdf_path));
    s.bind(2, before.pdf_size ? QVariant(*before.pdf_size) : QVariant());
    s.bind(3, before.pdf_sha256.isNull() ? QVariant() : QVariant(before.pdf_sha256));
    s.bind_int(4, before.is_external ? 1 : 0);
    s.bind(5, before.pdf_data.isNull() ? QVariant() : QVariant(before.pdf_data));
    s.bind_int(6, before.id);
    s.run();
}

// The page texts stored with a new copy: the caller's, or read here from the copy itself.
pdf_pages::Pages page_texts_for(const std::optional<QStringList>& pages, const QString& copy)
{
    if (!pages) return pdf_pages::read_pages(copy);
    pdf_pages::Pages given;
    given.pages = *pages;
    return given;
}

const QRegularExpression& leftover_name()
{
    // Capture 1 is the 32-digit name that _make_storage_relpath builds. Both must keep to lower
    // case, or recovery no longer knows the program's own files.
    static const QRegularExpression re(QStringLiteral("^\\.([0-9a-f]{32})\\.pdf\\.(part|del)$"));
    return re;
}

}  // namespace

QString _make_storage_relpath()
{
    // Id128 is the UUID as 32 hex digits without dashes. A name that starts "3fa4" is stored as
    // "3f/a4/3fa4….pdf", which spreads the copies over many folders.
    const QString hex = QUuid::createUuid().toString(QUuid::Id128).toLower();
    return hex.left(2) + u'/' + hex.mid(2, 2) + u'/' + hex + QStringLiteral(".pdf");
}

// Works on the text alone, so the file need not exist. "ab/cd/x.pdf" lands below the storage
// folder, while "../x.pdf" and "." are refused, the last because it names the folder itself.
std::optional<QString> _resolve_abs_path(const QString& relpath)
{
    if (relpath.isEmpty()) return std::nullopt;
    // Rooted paths and drive forms such as "C:x.pdf" are refused on every platform, not just where
    // the system would take them as absolute.
    if (QDir::isAbsolutePath(relpath) || relpath.startsWith(u'/') || relpath.startsWith(u'\\') ||
        (relpath.size() > 1 && relpath[1] == u':'))
        return std::nullopt;
    const QString base = storage_base();
    QString joined = base;
    // A backslash counts as a separator too, so both spellings of a path lead to the same file.
    // The replacement works on a copy, as replace() changes its string in place.
    for (const QString& part : QString(relpath).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts)) joined += u'/' + part;
    // Folds ".." and "." away before the prefix test; the raw text "base/../x" would still begin
    // with the base.
    const QString abs = QDir::cleanPath(joined);
    if (!abs.startsWith(base + u'/')) return std::nullopt;  // escapes the storage folder
    return abs;
}

std::optional<QString> _resolve_stored_file(const QString& relpath, bool for_removal)
{
    const auto abs = _resolve_abs_path(relpath);
    if (!abs) return std::nullopt;
    const QFileInfo info(*abs);
    if (!info.exists()) return std::nullopt;
    // The storage folder may itself be a link, so its resolved form is the one to compare with. An
    // empty canonical path means that it could not be resolved and counts as outside.
    const QString canonical_base = QFileInfo(storage_base()).canonicalFilePath();
    const QString canonical = info.canonicalFilePath();
    if (canonical_base.isEmpty() || canonical.isEmpty() || !canonical.startsWith(canonical_base + u'/')) return std::nullopt;
    if (!info.isFile()) return std::nullopt;
    // With storage at "/s" leading to "/data/s", "/s/ab/x.pdf" must resolve to "/data/s" plus
    // "/ab/x.pdf". A linked folder "ab" would give another path and be refused, even if its target
    // lies in storage.
    if (for_removal) {
        // The path below the storage folder, resolved, must be the path as written: no folder
        // and no file on the way is a link.
        if (info.isSymLink() || canonical != canonical_base + abs->mid(storage_base().size())) return std::nullopt;
    }
    // The path as written, not the resolved one, so that a rename acts on the name the record
    // refers to.
    return *abs;
}

FileDigest hash_file(const QString& path)
{
    FileDigest out;
    // Taken before the read: a write while hashing leaves a later time, which a copy then refuses.
    out.modified = QFileInfo(path).lastModified();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error((f.errorString() + QStringLiteral(": ") + path).toStdString());
    QCryptographicHash h(QCryptographicHash::Sha256);
    QByteArray chunk;
    while (true) {
        chunk = f.read(HASH_CHUNK);
        if (chunk.isEmpty()) break;
        h.addData(chunk);
        out.size += chunk.size();
    }
    if (f.error() != QFileDevice::NoError)
        throw std::runtime_error((f.errorString() + QStringLiteral(": ") + path).toStdString());
    out.sha256 = QString::fromLatin1(h.result().toHex());
    return out;
}

// Goes through the hidden leftovers and lets the database decide about each. A copy still being
// written looks just like a leftover, so this belongs before any writer starts.
void _recover_storage()
{
    const QString base = storage_base();
    if (!QFileInfo(base).isDir()) return;
    const QDir base_dir(base);
    try {
        UnitOfWork uow;
        // Names with a leading dot count as hidden on Unix, so QDir::Hidden is needed to see them.
        // Links to folders are not entered, as FollowSymlinks is not given.
        QDirIterator it(base, {QStringLiteral(".*") + PART_SUFFIX, QStringLiteral(".*") + GONE_SUFFIX},
                        QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString leftover = it.next();
            const QFileInfo info(leftover);
            if (info.isSymLink()) continue;
            const QString name = info.fileName();
            const bool set_aside = name.endsWith(GONE_SUFFIX);
            // ".x.pdf.del" loses its dot and the four characters of the suffix, which leaves
            // "x.pdf".
            const QString final_name = name.mid(1).chopped(set_aside ? GONE_SUFFIX.size() : PART_SUFFIX.size());
            if (final_name.isEmpty()) continue;
            const QString final_abs = QDir::cleanPath(info.absolutePath()) + u'/' + final_name;
            // Must come out exactly as stored in pdf_path, forward slashes included, because the
            // query below compares text.
            const QString rel = base_dir.relativeFilePath(final_abs);
            if (rel.startsWith(QStringLiteral(".."))) continue;
            // The program's own names: storage/<2 hex>/<2 hex>/.<32 hex>.pdf.<suffix>.
            const auto m = leftover_name().match(name);
            // The pattern alone is not enough: the two folders must also repeat the first four
            // digits of the name. Just files that pass both tests may be deleted below.
            const bool ours = m.hasMatch() && rel == m.captured(1).left(2) + u'/' + m.captured(1).mid(2, 2) + u'/' +
                                                         m.captured(1) + QStringLiteral(".pdf");
            Statement s = uow->prepare("SELECT 1 FROM journal_reviews WHERE pdf_path = ? LIMIT 1");
            s.bind_text(1, rel);
            const bool referenced = s.step();
            try {
                // A referenced copy goes into place when its final name is free. When the final
                // file is already there, or no row refers to it, the leftover is surplus and is
                // removed if the name is the program's own; a foreign name stays as it is.
                if (referenced && !QFileInfo::exists(final_abs)) {
                    // A set-aside copy may carry an older database's own name; put it back too.
                    if (!ours && !set_aside) continue;
                    rename_file(leftover, final_abs);
                    logging::info(logging::fmt("Recovered stored PDF %s", rel));
                } else if (ours) {
                    QString why;
                    if (!remove_file(leftover, &why)) throw std::runtime_error(why.toStdString());
                    logging::info(logging::fmt("Removed unfinished storage file %s", leftover));
                }
            } catch (const std::exception& e) {
                logging::warning(logging::fmt("Failed to remove file %s (continuing)", leftover) +
                                 QStringLiteral("\nOSError: ") + QString::fromUtf8(e.what()));
            }
        }
        uow.commit();
    } catch (const std::exception& e) {
        // Recovery that fails is logged and the start goes on; the leftovers stay for the next
        // run.
        logging::error_with_trace(QStringLiteral("Error recovering the storage folder"), e);
    }
}

namespace {

// The record and its copy; `known` is the caller's digest of the source, when it has one.
std::optional<qint64> save_with_copy(const FieldMap& fields, const QString& source_path, const FileDigest* known,
                                     const std::optional<QStringList>& pages)
{
    const QString source = path_util::normalise(source_path);
    std::optional<StagedCopy> staged;
    try {
        check_field_map(fields);
        if (!QFileInfo::exists(source)) {
            logging::warning(logging::fmt("save_review_and_attach: source file does not exist: %s", source));
            return std::nullopt;
        }
        staged = stage_copy(source, _make_storage_relpath(), known);
        const pdf_pages::Pages text = page_texts_for(pages, staged->part_abs);
        // The record and its PDF columns are committed together; the copy takes its final name
        // right after. A kill in between leaves the hidden copy, which the next start puts in place.
        FieldMap row = fields;
        row.set(QStringLiteral("pdf_path"), staged->rel);
        row.set(QStringLiteral("pdf_size"), staged->size);
        row.set(QStringLiteral("pdf_sha256"), staged->digest);
        row.set(QStringLiteral("is_external"), true);
        row.set(QStringLiteral("pdf_data"), QVariant());
        qint64 id = 0;
        {
            UnitOfWork uow(Begin::Immediate);
            id = insert_record(uow.conn(), row);
            page_text_store::store_read(uow.conn(), id, text, staged->digest);
            uow.commit();
        }
        try {
            rename_file(staged->part_abs, staged->final_abs);
        } catch (...) {
            try {
                UnitOfWork uow(Begin::Immediate);
                uow->prepare("DELETE FROM journal_reviews WHERE id = ?").bind_int(1, id).run();
                uow.commit();
            } catch (const std::exception& e) {
                logging::error_with_trace(logging::fmt("Could not remove record ID %s after its PDF failed", id), e);
                staged.reset();  // the record refers to the hidden copy; the next start puts it in place
            }
            throw;
        }
        logging::info(logging::fmt("Saved review + attached PDF to record ID %s", id));
        return id;
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Error in save_review_and_attach"), e);
        if (staged) remove_quietly(staged->part_abs);
        return std::nullopt;
    }
}

}  // namespace

bool save_review_and_attach(const FieldMap& fields, const QString& source_path, const std::optional<QStringList>& pages)
{
    return save_with_copy(fields, source_path, nullptr, pages).has_value();
}

std::optional<qint64> save_review_and_attach_hashed(const FieldMap& fields, const QString& source_path,
                                                    const FileDigest& digest, const std::optional<QStringList>& pages)
{
    return save_with_copy(fields, source_path, &digest, pages);
}

bool attach_pdf_to_record(qint64 id, const QString& source_path, const std::optional<QStringList>& pages)
{
    const QString source = path_util::normalise(source_path);
    if (!QFileInfo::exists(source)) {
        logging::warning(logging::fmt("attach_pdf_to_record: source file does not exist: %s", source));
        return false;
    }
    const QString rel = _make_storage_relpath();
    StagedCopy staged;
    try {
        staged = stage_copy(source, rel);
    } catch (const std::exception& e) {
        logging::error_with_trace(
            logging::fmt("Failed copying PDF to storage: %s → %s", source, _resolve_abs_path(rel).value_or(rel)), e);
        return false;
    }
    const pdf_pages::Pages text = page_texts_for(pages, staged.part_abs);
    Retired old;
    JournalReview before;
    try {
        UnitOfWork uow(Begin::Immediate);
        const auto record = fetch_by_id(uow.conn(), id);
        if (!record) {
            logging::warning(logging::fmt("Record ID %s not found when attaching PDF", id));
            remove_quietly(staged.part_abs);
            return false;
        }
        before = *record;
        set_pdf_columns(uow.conn(), id, staged);
        page_text_store::store_read(uow.conn(), id, text, staged.digest);
        // The copy it replaces goes once nothing refers to it any more.
        if (record->pdf_path != rel) old.set_aside(uow.conn(), record->pdf_path, id);
        uow.commit();
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Database error during PDF attachment for ID %s", id), e);
        old.restore();
        remove_quietly(staged.part_abs);
        return false;
    }
    try {
        rename_file(staged.part_abs, staged.final_abs);
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Database error during PDF attachment for ID %s", id), e);
        try {
            UnitOfWork uow(Begin::Immediate);
            restore_pdf_columns(uow.conn(), before);
            uow.commit();
            old.restore();
            remove_quietly(staged.part_abs);
        } catch (const std::exception& undo) {
            // The record keeps the new path and the hidden copy: the next start puts it in place.
            logging::error_with_trace(logging::fmt("Could not restore the PDF of record ID %s", id), undo);
        }
        return false;
    }
    old.remove();
    logging::info(logging::fmt("PDF attached to record ID %s at %s", id, rel));
    return true;
}

// The stored file comes first. Bytes in the row are tried when that file is missing or refused,
// but not when the viewer fails to open a file that is there.
bool open_pdf_from_record(qint64 id)
{
    const auto record = get_review_by_id(id);
    if (!record) return false;
    if (!record->pdf_path.isEmpty()) {
        // Links within storage are allowed for reading, as long as their target lies in storage
        // too.
        const auto abs = _resolve_stored_file(record->pdf_path, false);
        if (abs) {
            if (system_open::open_path(*abs)) {
                logging::info(logging::fmt("Opened file-based PDF for record ID %s", id));
                return true;
            }
            logging::error(logging::fmt("Failed to open file-based PDF for record ID %s", id));
            return false;
        }
        const auto lexical = _resolve_abs_path(record->pdf_path);
        if (lexical && QFileInfo::exists(*lexical))
            logging::warning(
                logging::fmt("Stored PDF path for ID %s lies outside the storage folder: %s", id, record->pdf_path));
        else
            logging::warning(logging::fmt("Stored PDF path not found for ID %s: %s", id, record->pdf_path));
    }
    if (!record->pdf_data.isEmpty()) {
        // The X's are replaced to make a unique name; the suffix after them stays, so the system
        // can pick a viewer by it.
        QTemporaryFile tmp(QDir::temp().filePath(QStringLiteral("quenmira-XXXXXX.pdf")));
        tmp.setAutoRemove(false);  // the viewer reads it after we return
        if (!tmp.open() || tmp.write(record->pdf_data) != record->pdf_data.size())
            throw std::runtime_error(("Cannot write temporary PDF: " + tmp.errorString()).toStdString());
        const QString path = tmp.fileName();
        // Closing flushes the bytes to the file before the viewer is asked to read it.
        tmp.close();
        if (system_open::open_path(path)) {
            logging::info(logging::fmt("Opened legacy BLOB PDF for record ID %s", id));
            return true;
        }
        logging::error(logging::fmt("Failed to open legacy BLOB PDF for record ID %s", id));
        return false;
    }
    logging::warning(logging::fmt("No PDF found for record ID %s", id));
    return false;
}

// Clears the stored path and the bytes in the row, as one record may hold both. A record without a
// PDF also gives true; false means no such record or a failed write.
bool delete_pdf_from_record(qint64 id)
{
    Retired old;
    bool cleared_bytes = false;
    try {
        UnitOfWork uow(Begin::Immediate);
        const auto record = fetch_by_id(uow.conn(), id);
        if (!record) {
            logging::warning(logging::fmt("Record ID %s not found when deleting PDF", id));
            return false;
        }
        if (!record->pdf_path.isEmpty()) {
            // Set aside before the commit, so a failed write can still be undone by a rename; a
            // deleted file could not come back.
            old.set_aside(uow.conn(), record->pdf_path, id);
            uow->prepare(
                   "UPDATE journal_reviews SET pdf_path = NULL, pdf_size = NULL, pdf_sha256 = NULL, is_external = 1 "
                   "WHERE id = ?")
                .bind_int(1, id)
                .run();
        }
        if (!record->pdf_data.isNull()) {
            uow->prepare("UPDATE journal_reviews SET pdf_data = NULL WHERE id = ?").bind_int(1, id).run();
            // An empty value is set to NULL as well but does not count as a removed PDF in the
            // log.
            cleared_bytes = !record->pdf_data.isEmpty();
        }
        uow.commit();
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Error deleting PDF from record ID %s", id), e);
        old.restore();
        return false;
    }
    // The order matters: with cleared_bytes first, the short circuit would skip remove() and leave
    // the file behind.
    const bool removed = old.remove() || cleared_bytes;
    logging::info(logging::fmt("PDF deleted from record ID %s (removed=%s)", id, removed));
    return true;
}

bool delete_review_by_id(qint64 id)
{
    Retired old;
    try {
        UnitOfWork uow(Begin::Immediate);
        const auto record = fetch_by_id(uow.conn(), id);
        if (!record) return false;
        old.set_aside(uow.conn(), record->pdf_path, id);
        uow->prepare("DELETE FROM journal_reviews WHERE id = ?").bind_int(1, id).run();
        uow.commit();
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Error deleting review ID %s", id), e);
        old.restore();  // the record still refers to its file, so both stay
        return false;
    }
    // The row is gone by now, so a file that cannot be removed is logged and the result is still
    // true.
    old.remove();
    logging::info(logging::fmt("Deleted review ID %s", id));
    return true;
}

}  // namespace db_handler
