/*
 * Runs a test object with no test slots of its own.
 */
#include <QtTest/QTest>
class T : public QObject { Q_OBJECT };
QTEST_MAIN(T)
#include "tst_recommendation_dialog.moc"
