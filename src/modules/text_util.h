#pragma once
// Small text helpers shared by every module: full Unicode case folding, stripping a given set
// of characters, lengths/clipping counted in characters (code points), never cutting a
// surrogate pair, shortening a text with "…", and telling the missing-value text.
#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QStringView>

namespace text_util {

// Full case folding (ICU), e.g. "Straße" → "strasse".
QString casefold(const QString& s);

// Removes every leading and trailing character that occurs in `chars`.
QString strip_chars(const QString& s, QStringView chars);

// Number of Unicode characters (code points).
qsizetype char_length(QStringView s);

// The first `n` characters of `s` (all of it when shorter).
QString left_chars(const QString& s, qsizetype n);

// Whether the blanks at the end of the kept part go before "…" is added.
enum class TrailingBlanks { Remove, Keep };
// What the limits count: characters, or UTF-16 units (a bound on size, as for a text that goes
// into an error message); a surrogate pair is never cut either way.
enum class Measure { Characters, Utf16Units };

// `text` when it is at most `max_len` long; otherwise its first `keep` (blanks at their end
// removed unless asked to keep them) followed by "…". A `max_len` of 0 or less gives "".
QString shorten(const QString& text, qsizetype max_len, qsizetype keep, TrailingBlanks trailing = TrailingBlanks::Remove,
                Measure measure = Measure::Characters);
// The common form: "…" counts toward the limit, so the result never exceeds `max_len`
// characters (the first max_len - 1 are kept).
inline QString shorten(const QString& text, qsizetype max_len)
{
    // Most texts are short labels: they need neither a count nor a call.
    if (text.size() <= max_len) return text;
    return shorten(text, max_len, max_len - 1);
}

// Whether `text` is the missing-value text the AI fields carry (NOT_EXPLICITLY_STATED): equal
// to it once trimmed, in any letter case. The analysis windows treat such a value, or such an
// item of a list, as no value at all. Nothing else matches: "Not explicitly stated." with its
// period is ordinary text.
bool is_missing_value(QStringView text);

// Every line break a reader of the program's text or files may break a line at: LF, VT, FF, CR,
// NEL, the Unicode line and paragraph separators, and the file, group and record separators
// (Python's str.splitlines), as a regular-expression character class.
inline const QString LINE_BREAK_CLASS = QStringLiteral("[\\n\\r\\x{0B}\\x{0C}\\x{1C}-\\x{1E}\\x{85}\\x{2028}\\x{2029}]");
// One line break: CR LF, or one character of LINE_BREAK_CLASS.
const QRegularExpression& line_break_re();

}  // namespace text_util
