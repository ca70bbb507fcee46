/*
 * Draws the start-up card into a pixmap and shows it in a splash window. show_splash() has
 * _paint_card() produce the whole picture in advance, so the window itself has nothing to lay out;
 * system_font() supplies the typeface for each line of text.
 */
#include "ui/splash.h"

#include "config.h"

#include <QtCore/QTimer>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetrics>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QSplashScreen>

namespace splash {

QFont system_font(qreal point_size, QFont::Weight weight)
{
    QString family;
    if (config::IS_MAC)
        family = QStringLiteral("Helvetica Neue");
    else if (config::IS_WIN)
        family = QStringLiteral("Segoe UI");
    else
        family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    QFont font(family);
    font.setPointSizeF(point_size);
    font.setWeight(weight);
    return font;
}

QPixmap _paint_card()
{
    QPixmap pixmap(CARD_WIDTH, CARD_HEIGHT);
    // A new pixmap has undefined content, and the area outside the rounded card must be
    // see-through.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Leaves 8 px on each side: 8 + 464 + 8 = 480 and 8 + 204 + 8 = 220. The shadow, moved 4 px
    // right and down, still fits in that margin.
    const QRect card(8, 8, 464, 204);
    constexpr qreal radius = 12;

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 80));
    p.drawRoundedRect(card.translated(4, 4), radius, radius);

    QLinearGradient gradient(card.topLeft(), card.bottomRight());
    gradient.setColorAt(0, QColor(QStringLiteral("#ECECEC")));
    gradient.setColorAt(1, QColor(QStringLiteral("#FFFFFF")));
    p.setBrush(gradient);
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.drawRoundedRect(card, radius, radius);

    // Product name: two runs 4 px apart, centred together on the card, each with a soft shadow.
    const QFont name_font = system_font(32, QFont::Bold);
    p.setFont(name_font);
    const QFontMetrics name_metrics(name_font, &pixmap);
    const int lead_w = name_metrics.horizontalAdvance(NAME_LEAD);
    const int trail_w = name_metrics.horizontalAdvance(NAME_TRAIL);
    constexpr int gap = 4;
    // The card's centre is at x = 239. With runs of 90 and 80 px the total is 174, so the name
    // starts at 239 - 87 = 152.
    const int left = card.center().x() - (lead_w + gap + trail_w) / 2;
    const int baseline = card.top() + 90;
    const QColor shadow(50, 50, 50, 120);
    // The shadow goes first so that the coloured text covers it.
    const auto draw_run = [&](int x, const QString& run, const QColor& colour) {
        p.setPen(shadow);
        p.drawText(QPoint(x + 2, baseline + 2), run);
        p.setPen(colour);
        p.drawText(QPoint(x, baseline), run);
    };
    draw_run(left, NAME_LEAD, Qt::black);
    draw_run(left + lead_w + gap, NAME_TRAIL, QColor(QStringLiteral("#FF8C00")));

    const QFont tag_font = system_font(18);
    p.setFont(tag_font);
    p.setPen(Qt::black);
    const QFontMetrics tag_metrics(tag_font, &pixmap);
    p.drawText(QRect(card.left(), card.top() + 110, card.width(), tag_metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
               QStringLiteral("Your Literature Review Assistant"));

    p.setFont(system_font(11));
    p.drawText(card.adjusted(0, 0, -10, -10), Qt::AlignHCenter | Qt::AlignBottom,
               QStringLiteral("Turning dense literature into clear insight"));
    // Painting has to end before the pixmap is handed on.
    p.end();
    return pixmap;
}

QSplashScreen* show_splash(QApplication& app, int duration_ms)
{
    auto* window = new QSplashScreen(_paint_card(), Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
    // Must be set before the window is first shown.
    window->setAttribute(Qt::WA_TranslucentBackground);  // the rounded corners stay see-through
    window->show();
    // Paints the card now, since the caller may be busy before the event loop starts.
    app.processEvents();
    // With the window as context, the timer is dropped if the window is deleted earlier.
    if (duration_ms > 0) QTimer::singleShot(duration_ms, window, &QWidget::close);
    return window;
}

}  // namespace splash
