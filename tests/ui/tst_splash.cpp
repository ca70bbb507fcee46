#include "support/temp_data_dir.h"
#include "ui/splash.h"

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QSplashScreen>

#include <memory>

class TestSplash : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void card_is_painted();
    void closes_itself_after_duration();
    void zero_duration_stays_open();
    void system_font_has_size_and_weight();
};

void TestSplash::card_is_painted()
{
    const QPixmap card = splash::_paint_card();
    QCOMPARE(card.size(), QSize(480, 220));
    card.save(QDir(testsupport::scratch_root()).filePath(QStringLiteral("splash_card.png")));
    const QImage img = card.toImage();

    QCOMPARE(img.pixelColor(0, 0).alpha(), 0);            // transparent outside the card
    QCOMPARE(img.pixelColor(9, 9).alpha() < 255, true);   // rounded corner, not square
    const QColor shadow_only = img.pixelColor(474, 110);  // right of the card, inside its shadow
    QCOMPARE(shadow_only, QColor(0, 0, 0, 80));
    // The antialiased 1-px outline straddles the card's edge: a grey well darker than the card.
    const QColor outline = img.pixelColor(8, 110);
    QVERIFY2(outline.red() < 0xC0 && outline.red() == outline.blue(), qPrintable(outline.name()));
    // The gradient runs from #ECECEC at the top left to white at the bottom right.
    QVERIFY(img.pixelColor(30, 30).red() < img.pixelColor(440, 190).red());
    QVERIFY(img.pixelColor(30, 30).red() >= 0xEC - 2);

    // The second run of the name is orange; the first is black.
    int orange = 0, black = 0;
    for (int y = 40; y < 100; ++y)
        for (int x = 8; x < 472; ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c == QColor(0xFF, 0x8C, 0x00)) ++orange;
            if (c == QColor(0, 0, 0)) ++black;
        }
    QVERIFY(orange > 50);
    QVERIFY(black > 50);
}

void TestSplash::closes_itself_after_duration()
{
    std::unique_ptr<QSplashScreen> s(splash::show_splash(*qApp, 50));
    QVERIFY(s->isVisible());
    QVERIFY(s->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(s->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(s->pixmap().size(), QSize(480, 220));
    QTRY_VERIFY(!s->isVisible());
}

void TestSplash::zero_duration_stays_open()
{
    std::unique_ptr<QSplashScreen> s(splash::show_splash(*qApp, 0));
    QTest::qWait(100);
    QVERIFY(s->isVisible());
    s->close();
}

void TestSplash::system_font_has_size_and_weight()
{
    const QFont f = splash::system_font(18);
    QCOMPARE(f.pointSizeF(), 18.0);
    QCOMPARE(f.weight(), QFont::Normal);
    QCOMPARE(splash::system_font(32, QFont::Bold).weight(), QFont::Bold);
    QVERIFY(!f.family().isEmpty());
}

QTEST_MAIN(TestSplash)
#include "tst_splash.moc"
