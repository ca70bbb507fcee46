// Draws the program's icons into the assets folder: the application icon app.ico (several sizes
// in one file), the four small table icons and the four notes editor icons. Run through scripts/make-icons; the outputs are
// committed, so this only runs again when an icon is redrawn.
#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QDataStream>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cstdio>
#include <vector>

namespace {

QImage blank(int size)
{
    QImage img(size, size, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so without this fill the areas no shape covers
    // would show random colours.
    img.fill(Qt::transparent);
    return img;
}

// An orange rounded square with a white "Q" whose ring holds a few lines of text.
QImage app_icon(int s)
{
    QImage img = blank(s);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // All measures are fractions of s, so one drawing serves every size. At s = 256 the margin is
    // 12.8 and the tile 230.4 wide.
    const qreal m = s * 0.05;
    const QRectF tile(m, m, s - 2 * m, s - 2 * m);
    QLinearGradient bg(tile.topLeft(), tile.bottomLeft());
    bg.setColorAt(0, QColor(0xFF, 0x9E, 0x2C));
    bg.setColorAt(1, QColor(0xE0, 0x6A, 0x00));
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(tile, s * 0.2, s * 0.2);

    // The ring sits a little up and left of the middle to leave room for the tail at the lower
    // right.
    const QPointF c(s * 0.47, s * 0.46);
    const qreal r = s * 0.25;
    QPen ring(Qt::white, s * 0.09, Qt::SolidLine, Qt::RoundCap);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r, r);
    QPen tail(Qt::white, s * 0.1, Qt::SolidLine, Qt::RoundCap);
    p.setPen(tail);
    // Starts just inside the ring's stroke (0.19 s from its centre, the stroke beginning at 0.205
    // s) and ends well outside it, so ring and tail join without a gap.
    p.drawLine(QPointF(s * 0.6, s * 0.6), QPointF(s * 0.77, s * 0.77));

    // Below 48 pixels the text lines are left out: at 32 their pen would be only about 1.1 pixels
    // wide and they would blur together.
    if (s >= 48) {
        QPen line(QColor(255, 255, 255, 210), s * 0.035, Qt::SolidLine, Qt::RoundCap);
        p.setPen(line);
        const qreal half = r * 0.5;
        for (qreal dy : {-r * 0.38, 0.0, r * 0.38}) {
            // The outer lines are shorter so that they fit the round opening. At s = 256 the
            // middle one reaches 32 to each side, the others 25.6. Comparing with 0 is exact here
            // because the middle value is a literal.
            const qreal w = dy == 0 ? half : half * 0.8;
            p.drawLine(QPointF(c.x() - w, c.y() + dy), QPointF(c.x() + w, c.y() + dy));
        }
    }
    // Ends painting before the image is returned, so no painter is still active on it.
    p.end();
    return img;
}

// The coordinates are fixed for a 32-pixel canvas. The pole is drawn first and ends at x = 9,
// where the cloth starts, so the cloth's outline overlaps the pole's edge.
QImage flag_icon(const QColor& fill, const QColor& outline)
{
    QImage img = blank(32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x55, 0x55, 0x55));
    p.drawRoundedRect(QRectF(6.5, 3.5, 2.5, 26), 1.2, 1.2);

    QPainterPath cloth;
    cloth.moveTo(9, 5);
    cloth.cubicTo(14, 2, 20, 8, 26.5, 5);
    cloth.lineTo(26.5, 17.5);
    // Runs right to left with the same offsets as the top edge (3 up at x = 14, 3 down at x = 20),
    // so both edges wave in parallel, 12.5 apart.
    cloth.cubicTo(20, 20.5, 14, 14.5, 9, 17.5);
    cloth.closeSubpath();
    p.setPen(QPen(outline, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(fill);
    p.drawPath(cloth);
    p.end();
    return img;
}

QImage pdf_icon(const QColor& fill, const QColor& outline, const QColor& fold)
{
    QImage img = blank(32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Edges of the page, with f the size of the cut corner: the cut runs from (18.5, 2.5) to
    // (25.5, 9.5).
    const qreal l = 6.5, t = 2.5, r = 25.5, b = 29.5, f = 7;
    QPainterPath page;
    page.moveTo(l, t);
    page.lineTo(r - f, t);
    page.lineTo(r, t + f);
    page.lineTo(r, b);
    page.lineTo(l, b);
    page.closeSubpath();
    p.setPen(QPen(outline, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(fill);
    p.drawPath(page);

    // Reuses both ends of the cut, so the fold fills the missing corner exactly. The page's
    // outline pen is still set; only the brush changes.
    QPainterPath corner;
    corner.moveTo(r - f, t);
    corner.lineTo(r - f, t + f);
    corner.lineTo(r, t + f);
    corner.closeSubpath();
    p.setBrush(fold);
    p.drawPath(corner);

    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    // The last line stops at 17.5, like the end of a paragraph. 24.0 is the same literal in both
    // places, so the comparison is exact.
    for (qreal y : {15.0, 19.5, 24.0}) p.drawLine(QPointF(10.5, y), QPointF(y == 24.0 ? 17.5 : 21.5, y));
    p.end();
    return img;
}

// A curved arrow for undo (pointing left) or, mirrored, for redo.
QImage history_icon(bool redo)
{
    QImage img = blank(32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    if (redo) {
        // Together these map x to 32 - x, so the tip at 3.5 lands at 28.5. The order matters:
        // scaling first would put the whole drawing at negative x, off the canvas.
        p.translate(32, 0);
        p.scale(-1, 1);
    }
    const QColor ink(0x3C, 0x4A, 0x5C);
    QPainterPath arc;
    arc.moveTo(9, 13);
    arc.lineTo(19, 13);
    arc.cubicTo(25.5, 13, 27, 17.5, 27, 20);
    arc.cubicTo(27, 24, 24, 27, 19.5, 27);
    arc.lineTo(13, 27);
    p.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The shaft is an open path; a brush would fill the area it curves around.
    p.setBrush(Qt::NoBrush);
    p.drawPath(arc);
    QPainterPath head;
    // The head is centred on the shaft's height (6 to 20 around 13) and its base at 11.5 covers
    // the shaft's start at 9, which hides the joint.
    head.moveTo(3.5, 13);
    head.lineTo(11.5, 6);
    head.lineTo(11.5, 20);
    head.closeSubpath();
    p.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(ink);
    p.drawPath(head);
    p.end();
    return img;
}

// Three lines of text, each led by a bullet or by its number.
QImage list_icon(bool numbered)
{
    QImage img = blank(32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0x3C, 0x4A, 0x5C);
    const QColor mark(0xE0, 0x7A, 0x00);
    const qreal rows[] = {8, 16, 24};
    for (int i = 0; i < 3; ++i) {
        const qreal y = rows[i];
        if (numbered) {
            QFont f(QStringLiteral("DejaVu Sans"));
            // A pixel size keeps the digits the same whatever the screen's resolution; a point
            // size would depend on it.
            f.setPixelSize(9);
            f.setBold(true);
            p.setFont(f);
            p.setPen(mark);
            // The box is centred on the row and ends at x = 10, clear of the text line, whose
            // round cap starts at 11.2.
            p.drawText(QRectF(1, y - 6, 9, 12), Qt::AlignCenter, QString::number(i + 1));
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(mark);
            p.drawEllipse(QPointF(5.5, y), 2.8, 2.8);
        }
        // Set again in each row, because both branches above leave another pen behind.
        p.setPen(QPen(ink, 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12.5, y), QPointF(i == 2 ? 23.5 : 28.5, y));
    }
    p.end();
    return img;
}

// One icon image as a Windows DIB: 32-bit BGRA rows bottom-up (height counted twice, for the
// colour rows and the mask), then the 1-bit transparency mask.
QByteArray dib(const QImage& source)
{
    // The casts to QRgb below need 32-bit pixels with unmultiplied alpha, whatever format the
    // caller passes.
    const QImage img = source.convertToFormat(QImage::Format_ARGB32);
    const int w = img.width(), h = img.height();
    // Mask rows are padded to whole 32-bit words: 16 pixels take 4 bytes, 48 take 8.
    const int mask_stride = ((w + 31) / 32) * 4;
    QByteArray out;
    QDataStream ds(&out, QIODevice::WriteOnly);
    ds.setByteOrder(QDataStream::LittleEndian);
    // The 40-byte header. For 16 x 16 the height field is 32 and the data size 1024 + 64 = 1088.
    ds << quint32(40) << qint32(w) << qint32(h * 2) << quint16(1) << quint16(32) << quint32(0)
       << quint32(w * h * 4 + mask_stride * h) << qint32(0) << qint32(0) << quint32(0) << quint32(0);
    for (int y = h - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        // Writing single bytes fixes the order as blue, green, red, alpha on any host.
        for (int x = 0; x < w; ++x)
            ds << quint8(qBlue(line[x])) << quint8(qGreen(line[x])) << quint8(qRed(line[x])) << quint8(qAlpha(line[x]));
    }
    for (int y = h - 1; y >= 0; --y) {
        // Starts all zero, so the padding and every pixel with some opacity stay unmasked. Only
        // fully transparent pixels set a bit, leftmost pixel in the highest: x = 10 sets 0x20 in
        // byte 1.
        QByteArray row(mask_stride, '\0');
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (qAlpha(line[x]) == 0) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        // Raw, because streaming a QByteArray with << would put its length in front.
        ds.writeRawData(row.constData(), row.size());
    }
    return out;
}

QByteArray png(const QImage& img)
{
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file extension to derive it from.
    img.save(&buf, "PNG");
    return out;
}

// An ICO container: DIB entries for the small sizes, PNG for 256 (as Windows itself stores them).
QByteArray ico(const std::vector<QImage>& images)
{
    // The images are encoded first, since the directory, which precedes them in the file, needs
    // their sizes.
    std::vector<QByteArray> blobs;
    for (const QImage& img : images) blobs.push_back(img.width() >= 256 ? png(img) : dib(img));
    QByteArray out;
    QDataStream ds(&out, QIODevice::WriteOnly);
    ds.setByteOrder(QDataStream::LittleEndian);
    ds << quint16(0) << quint16(1) << quint16(images.size());
    // The first image follows the 6-byte header and one 16-byte entry per image: 118 for seven
    // images.
    quint32 offset = 6 + 16 * quint32(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const int s = images[i].width();
        // Width and height have one byte each, so 256 does not fit; the format writes it as 0.
        ds << quint8(s >= 256 ? 0 : s) << quint8(s >= 256 ? 0 : s) << quint8(0) << quint8(0) << quint16(1) << quint16(32)
           << quint32(blobs[i].size()) << offset;
        // A 16-pixel image takes 40 + 1088 = 1128 bytes, so after an offset of 118 the next is
        // 1246.
        offset += quint32(blobs[i].size());
    }
    // Must keep the order of the entries, or their offsets would point at the wrong image.
    for (const QByteArray& b : blobs) ds.writeRawData(b.constData(), b.size());
    return out;
}

// Replaces an existing file. A short write counts as a failure just as a failed open does.
bool write(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

// Exits with 2 for wrong usage, 1 when an icon could not be written or checked, otherwise 0.
int main(int argc, char** argv)
{
    // Must exist before any text is drawn: list_icon uses fonts, which need the application
    // object.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons <assets folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());

    // This order is also the order in the file, which the check at the end relies on.
    const std::vector<int> sizes = {16, 24, 32, 48, 64, 128, 256};
    std::vector<QImage> images;
    for (int s : sizes) images.push_back(app_icon(s));
    bool ok = write(out.filePath(QStringLiteral("app.ico")), ico(images));

    // The save stands before "&& ok", so each icon is still attempted after an earlier failure,
    // and one failure keeps ok false.
    ok =
        flag_icon(QColor(0x2E, 0xA0, 0x46), QColor(0x1B, 0x6E, 0x2E)).save(out.filePath(QStringLiteral("green_flag.png"))) &&
        ok;
    ok = flag_icon(Qt::white, QColor(0x8A, 0x8A, 0x8A)).save(out.filePath(QStringLiteral("white_flag.png"))) && ok;
    ok = pdf_icon(QColor(0xE5, 0x39, 0x35), QColor(0xB7, 0x1C, 0x1C), QColor(0xFF, 0xCD, 0xD2))
             .save(out.filePath(QStringLiteral("pdf_active.png"))) &&
         ok;
    ok = pdf_icon(QColor(0xC4, 0xC4, 0xC4), QColor(0x9E, 0x9E, 0x9E), QColor(0xE6, 0xE6, 0xE6))
             .save(out.filePath(QStringLiteral("pdf_grey.png"))) &&
         ok;

    // The notes editor's toolbar.
    ok = history_icon(false).save(out.filePath(QStringLiteral("undo.png"))) && ok;
    ok = history_icon(true).save(out.filePath(QStringLiteral("redo.png"))) && ok;
    ok = list_icon(false).save(out.filePath(QStringLiteral("list_bulleted.png"))) && ok;
    ok = list_icon(true).save(out.filePath(QStringLiteral("list_numbered.png"))) && ok;

    // Read the icon file back with Qt's own reader: every size must be there.
    QImageReader reader(out.filePath(QStringLiteral("app.ico")), "ico");
    if (reader.imageCount() != int(sizes.size())) {
        std::fprintf(stderr, "app.ico holds %d images, expected %zu\n", reader.imageCount(), sizes.size());
        return 1;
    }
    for (size_t i = 0; i < sizes.size(); ++i) {
        reader.jumpToImage(int(i));
        const QImage back = reader.read();
        // The probed point, (8, 2) at size 16, lies inside the orange tile at every size. A
        // transparent pixel there means the picture or its alpha was lost.
        if (back.size() != QSize(sizes[i], sizes[i]) || back.pixelColor(sizes[i] / 2, sizes[i] / 8).alpha() == 0) {
            std::fprintf(stderr, "app.ico image %zu reads back wrong (%dx%d)\n", i, back.width(), back.height());
            return 1;
        }
    }
    return ok ? 0 : 1;
}
