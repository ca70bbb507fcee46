#pragma once
// The card shown while the databases open.
#include <QtCore/QString>
#include <QtGui/QFont>
#include <QtGui/QPixmap>

class QApplication;
class QSplashScreen;

namespace splash {

// "Helvetica Neue" on macOS, "Segoe UI" on Windows, the platform's default family elsewhere.
QFont system_font(qreal point_size, QFont::Weight weight = QFont::Normal);

// Shows the card as a frameless splash window that stays on top and paints it once. With a
// duration above 0 it closes itself after that many milliseconds; with 0 it stays until the
// caller closes it. The caller owns the returned window.
QSplashScreen* show_splash(QApplication& app, int duration_ms = 2000);

// internal
// The product name is drawn as these two runs: the first black, the second orange.
inline const QString NAME_LEAD = QStringLiteral("Quen");
inline const QString NAME_TRAIL = QStringLiteral("mira");
inline constexpr int CARD_WIDTH = 480;
inline constexpr int CARD_HEIGHT = 220;
// The 480 x 220 card on a transparent background.
QPixmap _paint_card();

}  // namespace splash
