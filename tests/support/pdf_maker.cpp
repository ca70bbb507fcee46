/*
 * Makes PDF files in three ways: drawing pages through Qt's PDF writer, assembling objects and a
 * cross-reference table as bytes, and saving an existing file again with encryption through MuPDF.
 * The text-only and image-only writers merely build page lists for write_pdf, while the
 * hand-assembled, plain-text, empty and truncated files all end in write_file. The functions
 * depend on no order of calls, and the writers report failure through their return value.
 */
#include "support/pdf_maker.h"

#include <QtCore/QFile>
#include <QtCore/QMarginsF>
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <QtGui/QLinearGradient>
#include <QtGui/QPageLayout>
#include <QtGui/QPageSize>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cstdio>

namespace testsupport {

bool write_pdf(const QString& path, const QList<PdfPage>& pages, const PdfOptions& options)
{
    QPdfWriter writer(path);
    // Device units are points, so layout numbers below read as PDF user space.
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    if (!options.title.isEmpty()) writer.setTitle(options.title);

    QPainter painter;
    // The output file is opened here, so a path that cannot be written shows up as a failed
    // begin().
    if (!painter.begin(&writer)) return false;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(options.font_points);
    painter.setFont(font);
    // Measured for the writer rather than the screen, so that line heights are in the same 72 dpi
    // units as the drawing.
    const QFontMetricsF metrics(font, &writer);
    // Half an inch on each side: of A4's 595 points, 523 are left for text and pictures.
    const qreal margin = 36;
    const qreal width = writer.width() - 2 * margin;

    for (qsizetype i = 0; i < pages.size(); ++i) {
        // The first page is already open after begin(), so a new one is needed only between
        // entries; an empty list still gives one blank page.
        if (i > 0) writer.newPage();
        const PdfPage& page = pages[i];
        qreal y = margin;
        if (!page.text.isEmpty()) {
            for (const QString& line : page.text.split(u'\n')) {
                // drawText() takes the baseline, not the top of the line, hence the added ascent.
                painter.drawText(QPointF(margin, y + metrics.ascent()), line);
                y += metrics.lineSpacing();
            }
        }
        if (!page.image.isNull()) {
            // Keeps the proportions at full content width: 600 by 400 pixels on 523 points becomes
            // about 349 points high. qMax keeps the divisor above zero.
            const qreal height = width * page.image.height() / qMax(1, page.image.width());
            painter.drawImage(QRectF(margin, y + 6, width, height), page.image);
        }
    }
    // The document's closing parts are written by end(), so its result decides success.
    return painter.end();
}

bool write_text_pdf(const QString& path, const QStringList& page_texts, const PdfOptions& options)
{
    QList<PdfPage> pages;
    for (const QString& text : page_texts) pages.append({text, {}});
    return write_pdf(path, pages, options);
}

bool write_image_only_pdf(const QString& path, int pages, const PdfOptions& options)
{
    const QImage image = sample_image();
    QList<PdfPage> list;
    // QImage shares its pixels implicitly, so the entries do not each hold a copy.
    for (int i = 0; i < pages; ++i) list.append({{}, image});
    return write_pdf(path, list, options);
}

QImage sample_image(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(40, 60, 140));
    gradient.setColorAt(1, QColor(220, 200, 120));
    p.fillRect(QRectF(10, 10, width - 20, height - 20), gradient);
    p.setBrush(QColor(250, 250, 250));
    p.drawEllipse(QRectF(width * 0.2, height * 0.2, width * 0.3, height * 0.5));
    // Lets go of the image before it is handed to the caller.
    p.end();
    return image;
}

QStringList sample_pages(int count, int lines_per_page, const QString& tag)
{
    static const QStringList phrases = {
        QStringLiteral("The study examines how organisational routines shape the adoption of"),
        QStringLiteral("new practices across teams, drawing on interviews with managers and"),
        QStringLiteral("staff in twelve firms. Findings suggest that informal coordination"),
        QStringLiteral("matters more than formal policy, particularly where resources are scarce"),
        QStringLiteral("and expectations are ambiguous. We discuss implications for theory and"),
        QStringLiteral("practice, note the limits of a cross-sectional design, and outline a"),
        QStringLiteral("programme of longitudinal work that could test the proposed mechanisms."),
    };
    QStringList pages;
    for (int n = 1; n <= count; ++n) {
        QStringList lines{QStringLiteral("%1 page %2").arg(tag).arg(n)};
        // Counts from 1 because the heading is already one of the lines. The phrase index moves
        // with page and line, so page 1 opens with phrases[2] and page 2 with phrases[3].
        for (int l = 1; l < lines_per_page; ++l)
            lines.append(QStringLiteral("%1 (%2.%3)").arg(phrases[(n + l) % phrases.size()]).arg(n).arg(l));
        pages.append(lines.join(u'\n'));
    }
    return pages;
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // write() may only fill QFile's buffer; flushing here makes a late write error part of the
    // result.
    return f.write(bytes) == bytes.size() && f.flush();
}

bool write_not_a_pdf(const QString& path)
{
    return write_file(path, QByteArrayLiteral("This is a plain text file, not a PDF.\nSecond line.\n"));
}

bool write_empty_file(const QString& path)
{
    return write_file(path, {});
}

bool write_truncated_copy(const QString& source, const QString& target, qint64 keep_bytes)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return false;
    // A negative count is treated as 0 and gives an empty target.
    return write_file(target, in.read(qMax<qint64>(0, keep_bytes)));
}

}  // namespace testsupport

namespace testsupport {

bool write_content_pdf(const QString& path, const QList<QByteArray>& content_streams)
{
    const qsizetype pages = content_streams.size();
    // Object 1 is the catalog, 2 the page tree, then come a page and its content stream for each
    // entry, and the font last. Two streams give pages 3 and 5, contents 4 and 6, and font 7. The
    // order of the appends below must match these numbers.
    const qsizetype font_object = 3 + 2 * pages;
    QList<QByteArray> objects;
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    QByteArray kids;
    for (qsizetype i = 0; i < pages; ++i) kids += QByteArray::number(3 + 2 * i) + " 0 R ";
    objects << "<< /Type /Pages /Kids [" + kids.trimmed() + "] /Count " + QByteArray::number(pages) + " >>";
    for (qsizetype i = 0; i < pages; ++i) {
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " +
                       QByteArray::number(font_object) + " 0 R >> >> /Contents " + QByteArray::number(4 + 2 * i) + " 0 R >>";
        // The length covers the content bytes alone, without the line break before endstream.
        objects << "<< /Length " + QByteArray::number(content_streams[i].size()) + " >>\nstream\n" + content_streams[i] +
                       "\nendstream";
    }
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, because the table must point at its first byte.
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // Entry 0 is the head of the free list and counts towards the size, hence the + 1.
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // The format wants entries of exactly 20 bytes, line end included. The first object follows
    // the 9-byte header, so its offset is written as 0000000009.
    for (const qsizetype offset : offsets) out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return write_file(path, out);
}

namespace {

// MuPDF's error handling is setjmp/longjmp: nothing with a destructor lives in here.
int save_encrypted(const char* source, const char* target, const char* user, const char* owner)
{
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) return 0;
    pdf_document* doc = nullptr;
    int ok = 0;
    // Both variables change inside fz_try and are read after a possible longjmp; fz_var keeps
    // their values from being lost in that jump.
    fz_var(doc);
    fz_var(ok);
    fz_try(ctx)
    {
        doc = pdf_open_document(ctx, source);
        pdf_write_options options = pdf_default_write_options;
        options.do_encrypt = PDF_ENCRYPT_AES_256;
        // No optional permission is granted to someone who opens the file without the owner
        // password.
        options.permissions = 0;
        // A password longer than the fixed-size field is cut to fit and still terminated.
        std::snprintf(options.upwd_utf8, sizeof options.upwd_utf8, "%s", user);
        std::snprintf(options.opwd_utf8, sizeof options.opwd_utf8, "%s", owner);
        pdf_save_document(ctx, doc, target, &options);
        ok = 1;
    }
    fz_always(ctx)
    {
        // Runs after success and failure alike; doc is still null when opening failed, which
        // MuPDF's drop functions accept.
        pdf_drop_document(ctx, doc);
    }
    fz_catch(ctx)
    {
        ok = 0;
    }
    fz_drop_context(ctx);
    return ok;
}

}  // namespace

bool write_encrypted_copy(const QString& source, const QString& target, const QByteArray& user_password,
                          const QByteArray& owner_password)
{
    // The temporary byte arrays live until the whole expression ends, so the pointers stay valid
    // throughout the call.
    return save_encrypted(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(),
                          user_password.constData(), owner_password.constData()) != 0;
}

}  // namespace testsupport
