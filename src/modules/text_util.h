#pragma once
// Small text helpers shared by every module: full Unicode case folding, stripping a given set
// of characters, lengths/clipping counted in characters (code points), never cutting a
// surrogate pair, and shortening a text with "…".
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

}  // namespace text_util
