#pragma once
// PDFs made at test time, so no binary fixtures are committed: text pages drawn line by line,
// an optional metadata title, pages that hold only a picture (as a scanned article), and
// broken files. Drawing text needs a QGuiApplication (QTEST_MAIN in a core test; fonts come
// from fontconfig, DejaVu on Debian), which works under QT_QPA_PLATFORM=offscreen.
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QImage>

namespace testsupport {

struct PdfPage {
    // Drawn one line per "\n"-separated part, top to bottom, never wrapped.
    QString text;
    // Drawn below the text when not null; a page with only an image has no text object at all.
    QImage image;
};

struct PdfOptions {
    QString title;           // the document information title; none when empty
    qreal font_points = 11;  // small sizes let long lines fit on the page
};

// Writes `pages` to `path` (A4 portrait). Returns false when the file cannot be written.
bool write_pdf(const QString& path, const QList<PdfPage>& pages, const PdfOptions& options = {});

// One text page per entry; an empty entry gives a blank page.
bool write_text_pdf(const QString& path, const QStringList& page_texts, const PdfOptions& options = {});

// `pages` pages that carry only a drawn picture.
bool write_image_only_pdf(const QString& path, int pages = 1, const PdfOptions& options = {});

// A picture with shapes and no text.
QImage sample_image(int width = 600, int height = 400);

// `count` page texts of `lines_per_page` lines of article-like prose (about 90 characters a
// line); each page starts with "<tag> page <n>" so that pages and files can be told apart.
QStringList sample_pages(int count, int lines_per_page = 45, const QString& tag = QStringLiteral("Sample"));

// A PDF written by hand: one A4 page (media box 0 0 595 842, points, origin bottom left) per
// content stream, with the standard font Helvetica as /F1. For text placed exactly, also off
// the page: "BT /F1 12 Tf -400 500 Td (Left of the page) Tj ET".
bool write_content_pdf(const QString& path, const QList<QByteArray>& content_streams);

// A copy of the PDF `source` encrypted (AES-256) with the given passwords; an empty user
// password gives a file that opens without one (restricted by the owner password only).
bool write_encrypted_copy(const QString& source, const QString& target, const QByteArray& user_password,
                          const QByteArray& owner_password);

// Broken files.
bool write_file(const QString& path, const QByteArray& bytes);
bool write_not_a_pdf(const QString& path);  // plain text under a .pdf name
bool write_empty_file(const QString& path);
// The first `keep_bytes` bytes of `source` (all of it when shorter) written to `target`.
bool write_truncated_copy(const QString& source, const QString& target, qint64 keep_bytes);

}  // namespace testsupport
