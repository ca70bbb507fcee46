/*
 * Hands out a fixed declaration as heading and body, in the singular or plural voice. An enum mode
 * is first turned into its pronoun by value(), a text mode is trimmed, and both meet in
 * parts_for_value, which picks the body. get_declaration then joins the two parts into one text.
 */
#include "modules/ai_declaration.h"

namespace ai_declaration {

namespace {

// Word for word the same as MULTIPLE_BODY apart from the pronouns, so a change to one belongs in
// the other too.
const QString SINGLE_BODY = QStringLiteral(
    "During the preparation of this work, I used Generative Artificial Intelligence and Artificial "
    "Intelligence-assisted technologies (Quenmira) to enhance efficiency and improve clarity and language. The use "
    "of Artificial Intelligence tools was limited to less than ten per cent of the writing process and restricted "
    "to language refinement and readability improvements. I reviewed, verified and edited the content after using "
    "the tool and take full responsibility for the final submission.");

const QString MULTIPLE_BODY = QStringLiteral(
    "During the preparation of this work, we used Generative Artificial Intelligence and Artificial "
    "Intelligence-assisted technologies (Quenmira) to enhance efficiency and improve clarity and language. The use "
    "of Artificial Intelligence tools was limited to less than ten per cent of the writing process and restricted "
    "to language refinement and readability improvements. We reviewed, verified and edited the content after using "
    "the tool and take full responsibility for the final submission.");

AIDeclaration parts_for_value(const QString& value)
{
    // The comparison is case-sensitive: "we" or an empty text gives the singular body.
    return {DECLARATION_HEADING, value == QStringLiteral("We") ? MULTIPLE_BODY : SINGLE_BODY};
}

}  // namespace

QString value(AuthorMode mode)
{
    return mode == AuthorMode::MULTIPLE ? QStringLiteral("We") : QStringLiteral("I");
}

AIDeclaration get_declaration_parts(AuthorMode mode)
{
    return parts_for_value(value(mode));
}

AIDeclaration get_declaration_parts(const QString& mode)
{
    // Trimmed here because the enum path never carries spaces; " We " thus still selects the
    // plural.
    return parts_for_value(mode.trimmed());
}

QString get_declaration(AuthorMode mode)
{
    const AIDeclaration parts = get_declaration_parts(mode);
    return parts.heading + QStringLiteral("\n\n") + parts.body;
}

QString get_declaration(const QString& mode)
{
    const AIDeclaration parts = get_declaration_parts(mode);
    return parts.heading + QStringLiteral("\n\n") + parts.body;
}

}  // namespace ai_declaration
