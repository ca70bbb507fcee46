/*
 * Gives QTEST_MAIN an object that declares no test slots.
 */
#include <QtTest/QTest>
class T : public QObject { Q_OBJECT };
QTEST_MAIN(T)
#include "tst_saved_filters_menu.moc"
