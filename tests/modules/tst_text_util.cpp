// Shortening a text with "…" in each of the forms its callers use: the limit with "…" inside
// it (axis labels, snippets, the richest-source card), a limit with fewer characters kept (the
// theme column headers), "…" past the limit (cells and tooltips of the matrix views), and a
// size bound in UTF-16 units that keeps the cut end as it is (the AI service's error text).
#include "modules/text_util.h"

#include <QtTest/QTest>

using text_util::Measure;
using text_util::TrailingBlanks;

Q_DECLARE_METATYPE(TrailingBlanks)
Q_DECLARE_METATYPE(Measure)

namespace {

const QString kEllipsis = QString(QChar(0x2026));
const QString kEmoji = QStringLiteral("\U0001F600");  // one character, two UTF-16 units

QString rep(char c, int n)
{
    return QString(n, QChar(QLatin1Char(c)));
}

}  // namespace

class TestTextUtil : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void shorten_data();
    void shorten();
    void shorten_within_the_limit_data();
    void shorten_within_the_limit();
};

void TestTextUtil::shorten_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("max_len");
    QTest::addColumn<int>("keep");
    QTest::addColumn<TrailingBlanks>("trailing");
    QTest::addColumn<Measure>("measure");
    QTest::addColumn<QString>("shown");
    const TrailingBlanks remove = TrailingBlanks::Remove;
    const TrailingBlanks keep_blanks = TrailingBlanks::Keep;
    const Measure chars = Measure::Characters;
    const Measure units = Measure::Utf16Units;

    // Theme column headers: longer than 70 characters, cut to 67.
    QTest::newRow("header: 70 fits") << rep('t', 70) << 70 << 67 << remove << chars << rep('t', 70);
    QTest::newRow("header: 71 cut to 67") << rep('t', 71) << 70 << 67 << remove << chars << rep('t', 67) + kEllipsis;
    QTest::newRow("header: blanks before the cut") << rep('t', 65) + QStringLiteral("  tail of it") << 70 << 67 << remove
                                                   << chars << rep('t', 65) + kEllipsis;
    QTest::newRow("header: emoji fit by characters") << kEmoji.repeated(69) << 70
                                                      << 67 << remove << chars << kEmoji.repeated(69);
    QTest::newRow("header: emoji cut by characters") << kEmoji.repeated(71) << 70 << 67 << remove << chars
                                                      << kEmoji.repeated(67) + kEllipsis;
    // Cells and tooltips of the matrix views: the first `limit` characters, "…" past them.
    QTest::newRow("cell: exactly the limit") << rep('y', 320) << 320 << 320 << remove << chars << rep('y', 320);
    QTest::newRow("cell: 400 characters") << rep('x', 400) << 320 << 320 << remove << chars << rep('x', 320) + kEllipsis;
    QTest::newRow("cell: emoji count once") << rep('a', 219) + kEmoji << 220 << 220 << remove << chars
                                            << rep('a', 219) + kEmoji;
    QTest::newRow("cell: a pair is never cut") << rep('a', 219) + kEmoji + kEmoji << 220 << 220 << remove << chars
                                               << rep('a', 219) + kEmoji + kEllipsis;
    // The service's error text: 1,000 UTF-16 units, the cut end as it is.
    QTest::newRow("error: fits") << rep('e', 1000) << 1000 << 1000 << keep_blanks << units << rep('e', 1000);
    QTest::newRow("error: cut, blanks kept") << rep('e', 998) + QStringLiteral("  more") << 1000 << 1000 << keep_blanks
                                             << units << rep('e', 998) + QStringLiteral("  ") + kEllipsis;
    QTest::newRow("error: units, not characters") << rep('e', 999) + kEmoji << 1000 << 1000 << keep_blanks << units
                                                  << rep('e', 999) + kEllipsis;
    QTest::newRow("error: pair at the cut stays whole") << rep('e', 998) + kEmoji + QStringLiteral("z") << 1000 << 1000
                                                        << keep_blanks << units << rep('e', 998) + kEmoji + kEllipsis;
    QTest::newRow("error: pair straddling the cut goes") << rep('e', 999) + kEmoji + QStringLiteral("z") << 1000 << 1000
                                                         << keep_blanks << units << rep('e', 999) + kEllipsis;
    QTest::newRow("no room at all") << QStringLiteral("abc") << 0 << 0 << remove << chars << QString();
}

void TestTextUtil::shorten()
{
    QFETCH(QString, text);
    QFETCH(int, max_len);
    QFETCH(int, keep);
    QFETCH(TrailingBlanks, trailing);
    QFETCH(Measure, measure);
    QFETCH(QString, shown);
    QCOMPARE(text_util::shorten(text, max_len, keep, trailing, measure), shown);
}

void TestTextUtil::shorten_within_the_limit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("max_len");
    QTest::addColumn<QString>("shown");
    // Axis labels, snippets and the richest-source card: "…" counts toward the limit.
    QTest::newRow("short") << QStringLiteral("Trust") << 80 << QStringLiteral("Trust");
    QTest::newRow("exactly the limit") << rep('c', 56) << 56 << rep('c', 56);
    QTest::newRow("one over") << rep('c', 57) << 56 << rep('c', 55) + kEllipsis;
    QTest::newRow("blank before the cut") << rep('w', 58) + QStringLiteral(" and more") << 60 << rep('w', 58) + kEllipsis;
    QTest::newRow("blanks inside stay") << QStringLiteral("ab cd ef gh") << 6 << QStringLiteral("ab cd") + kEllipsis;
    QTest::newRow("characters, not units") << kEmoji + kEmoji + kEmoji << 3 << kEmoji + kEmoji + kEmoji;
    QTest::newRow("a pair is never cut") << kEmoji + kEmoji + kEmoji + kEmoji << 3 << kEmoji + kEmoji + kEllipsis;
    QTest::newRow("a limit of one") << QStringLiteral("ab") << 1 << kEllipsis;
    QTest::newRow("empty") << QString() << 10 << QString();
}

void TestTextUtil::shorten_within_the_limit()
{
    QFETCH(QString, text);
    QFETCH(int, max_len);
    QFETCH(QString, shown);
    const QString out = text_util::shorten(text, max_len);
    QCOMPARE(out, shown);
    QVERIFY(text_util::char_length(out) <= std::max(max_len, 0));
}

QTEST_APPLESS_MAIN(TestTextUtil)
#include "tst_text_util.moc"
