/*
 * Starts a test program around an object without test slots.
 */
#include <QtTest/QTest>
class T : public QObject { Q_OBJECT };
QTEST_MAIN(T)
#include "tst_resources_menu_menu.moc"
