/*
 * Checks the declaration text word for word: a heading, a blank line and a body that speaks as one
 * author or as several. The expected singular body is spelt out in full and the plural one is
 * derived from it, so both wordings share one source. A table of texts then feeds the overloads
 * that take the mode as a string, and its flag picks which of the two bodies must come back.
 */
#include "modules/ai_declaration.h"

#include <QtTest/QTest>

using ai_declaration::AuthorMode;

namespace {

const QString HEADING = QStringLiteral("Generative Artificial Intelligence Declaration");
const QString SINGULAR = QStringLiteral(
    "During the preparation of this work, I used Generative Artificial Intelligence and Artificial "
    "Intelligence-assisted technologies (Quenmira) to enhance efficiency and improve clarity and language. The use "
    "of Artificial Intelligence tools was limited to less than ten per cent of the writing process and restricted "
    "to language refinement and readability improvements. I reviewed, verified and edited the content after using "
    "the tool and take full responsibility for the final submission.");

QString plural()
{
    QString text = SINGULAR;
    text.replace(QStringLiteral("work, I used"), QStringLiteral("work, we used"));
    text.replace(QStringLiteral("improvements. I reviewed"), QStringLiteral("improvements. We reviewed"));
    return text;
}

}  // namespace

class TestAIDeclaration : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void default_is_singular_with_heading();
    void mode_given_as_text_data();
    void mode_given_as_text();
};

void TestAIDeclaration::default_is_singular_with_heading()
{
    QCOMPARE(ai_declaration::get_declaration(), HEADING + QStringLiteral("\n\n") + SINGULAR);
    QCOMPARE(ai_declaration::get_declaration(AuthorMode::MULTIPLE), HEADING + QStringLiteral("\n\n") + plural());
    QCOMPARE(ai_declaration::get_declaration_parts(AuthorMode::MULTIPLE).heading, HEADING);
    QCOMPARE(ai_declaration::value(AuthorMode::SINGLE), QStringLiteral("I"));
    QCOMPARE(ai_declaration::value(AuthorMode::MULTIPLE), QStringLiteral("We"));
}

void TestAIDeclaration::mode_given_as_text_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("is_plural");
    QTest::newRow("We") << "We" << true;
    // Surrounding blanks are trimmed before the comparison, which is otherwise exact: "we", "WE"
    // and the enumerator's name "MULTIPLE" all fall back to the singular body.
    QTest::newRow("We with blanks") << " We \n" << true;
    QTest::newRow("we") << "we" << false;
    QTest::newRow("WE") << "WE" << false;
    QTest::newRow("I") << "I" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("MULTIPLE") << "MULTIPLE" << false;
}

void TestAIDeclaration::mode_given_as_text()
{
    QFETCH(QString, mode);
    QFETCH(bool, is_plural);
    QCOMPARE(ai_declaration::get_declaration_parts(mode).body, is_plural ? plural() : SINGULAR);
    QCOMPARE(ai_declaration::get_declaration(mode), HEADING + QStringLiteral("\n\n") + (is_plural ? plural() : SINGULAR));
}

QTEST_APPLESS_MAIN(TestAIDeclaration)
#include "tst_ai_declaration.moc"
