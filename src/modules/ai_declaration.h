#pragma once
// The ready-made declaration of generative AI use that authors add to a manuscript, in the
// first-person singular and plural voices, handed out as plain text.
#include <QtCore/QString>

namespace ai_declaration {

// The author voice; its value is the pronoun the body is written with.
enum class AuthorMode { SINGLE, MULTIPLE };

// "I" or "We".
QString value(AuthorMode mode);

struct AIDeclaration {
    const QString heading;
    const QString body;
};

inline const QString DECLARATION_HEADING = QStringLiteral("Generative Artificial Intelligence Declaration");

AIDeclaration get_declaration_parts(AuthorMode mode = AuthorMode::SINGLE);
// A mode given as text: trimmed, exactly "We" gives the plural body, anything else the singular.
AIDeclaration get_declaration_parts(const QString& mode);

// The heading, an empty line, then the body.
QString get_declaration(AuthorMode mode = AuthorMode::SINGLE);
QString get_declaration(const QString& mode);

}  // namespace ai_declaration
